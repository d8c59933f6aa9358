# The timecode checks compare with libavutil; the e2e tests run ffmpeg,
# ffprobe and mediainfo and share the test-only OP1a writer. The parsers' tests
# cut ffmpeg-made files with the elementary-stream parsers.
kelix_test_link(formats_mxf PkgConfig::LIBAV testing_support formats_mpeg)
if(TARGET formats_mxf_e2etests)
  target_sources(formats_mxf_e2etests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/op1a_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/header_parser.cpp)
endif()

# The model again with AddressSanitizer and UndefinedBehaviorSanitizer (ctest
# label "sanitizer"): the image's container stack and the coding and writing
# of trees, also under random event sequences; the essence indexers; the
# stream parsers over damaged, cut and split files.
file(GLOB formats_mxf_asan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
  ${CMAKE_SOURCE_DIR}/formats/mpeg/*.cpp ${CMAKE_SOURCE_DIR}/formats/avc/*.cpp)
kelix_asan_tests(formats_mxf_asan_tests SOURCES ${formats_mxf_asan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/image_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/image_callbacks_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/header_parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/header_roundtrip_e2etest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/klv_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/indexer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/partition_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/sets_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/mxf_essence_codings_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/mxf_ffmpeg_files_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/mxf_klv_parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/mxf_model_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/avc_picture_order_test.cpp
  LINK toolkit framework_media framework_core platform_os testing_support)
