# The timecode checks compare with libavutil; the e2e tests run ffmpeg,
# ffprobe and mediainfo and share the test-only OP1a writer.
kelix_test_link(mxf_model PkgConfig::LIBAV testing_support)
if(TARGET mxf_model_e2etests)
  target_sources(mxf_model_e2etests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/op1a_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/header_parser.cpp)
endif()

# The model again with AddressSanitizer and UndefinedBehaviorSanitizer (ctest
# label "sanitizer"): the image's container stack and the coding and writing
# of trees, also under random event sequences; the essence indexers.
file(GLOB mxf_model_asan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_executable(mxf_model_asan_tests ${mxf_model_asan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/image_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/image_callbacks_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/header_parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/header_roundtrip_e2etest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/klv_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/indexer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/partition_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/sets_test.cpp)
target_compile_options(mxf_model_asan_tests PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
target_link_options(mxf_model_asan_tests PRIVATE -fsanitize=address,undefined)
target_link_libraries(mxf_model_asan_tests PRIVATE toolkit framework_core platform_os testing_support
  GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(mxf_model_asan_tests
  TEST_PREFIX "asan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600)
