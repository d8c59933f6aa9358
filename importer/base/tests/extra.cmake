# The still image's peer test fetches its pictures from nginx.
kelix_test_link(importer_base testing_peers)

# The timecode tests compare labels with libavutil's.
kelix_test_link(importer_base PkgConfig::LIBAV)

# The pipeline test and the memory cache test (with its disk cache's I/O
# thread) again under ThreadSanitizer (ctest label "sanitizer"), with the
# toolkit, the pipeline and the caches built instrumented; a race fails it.
file(GLOB ib_tsan_toolkit CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/toolkit/*.cpp)
set(ib_tsan_sources ${ib_tsan_toolkit})
foreach(name pipeline_node stream_source stream_properties sample_meta cache_record memory_cache
    file_cache)
  list(APPEND ib_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()
add_executable(importer_base_tsan_tests ${ib_tsan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pipeline_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/memory_cache_test.cpp)
target_compile_options(importer_base_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_base_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(importer_base_tsan_tests PRIVATE framework_core platform_os EXPAT::EXPAT
  GTest::gtest kelix_gtest_main Threads::Threads testing_support)
gtest_discover_tests(importer_base_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# The decoder nodes load the codec library stand-ins from the build's codecs
# folder; the decode tests cut ffmpeg-made media with the stream parsers.
if(TARGET importer_base_tests)
  add_dependencies(importer_base_tests mc_dec_avc mc_dec_aac)
  target_compile_definitions(importer_base_tests PRIVATE
    KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
  target_link_libraries(importer_base_tests PRIVATE importer_parsers)
endif()
if(TARGET importer_base_e2etests)
  add_dependencies(importer_base_e2etests mc_dec_avc mc_dec_aac)
  target_compile_definitions(importer_base_e2etests PRIVATE
    KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
  target_link_libraries(importer_base_e2etests PRIVATE importer_parsers)
endif()

# Two readers of one decode pipeline under ThreadSanitizer: the pipeline's
# nodes, caches and adapters built instrumented.
set(ib_decode_tsan_sources ${ib_tsan_toolkit})
foreach(name pipeline_node stream_source stream_properties sample_meta cache_record memory_cache
    file_cache stream_cache pipeline_configuration normaliser pipeline_codec avc_video_codec
    aac_audio_codec damaged_pictures media_cache_node raw_cache_node alpha_mix_cache extruder
    host_adapters planar_converter disk_cleanup folder)
  list(APPEND ib_decode_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()
# The elementary-stream parsers; the MXF reader and the per-frame metadata reader play
# no part in decoding.
file(GLOB ib_decode_tsan_parsers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/formats/avc/*.cpp
  ${CMAKE_SOURCE_DIR}/formats/mpeg/*.cpp ${CMAKE_SOURCE_DIR}/formats/mp4/aac_config.cpp)
add_executable(importer_base_decode_tsan_tests ${ib_decode_tsan_sources} ${ib_decode_tsan_parsers}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/decode_readers_race.cpp)
target_compile_options(importer_base_decode_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_base_decode_tsan_tests PRIVATE -fsanitize=thread)
target_compile_definitions(importer_base_decode_tsan_tests PRIVATE
  KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
target_link_libraries(importer_base_decode_tsan_tests PRIVATE framework_core platform_os
  dec_avc_core EXPAT::EXPAT GTest::gtest kelix_gtest_main Threads::Threads testing_support)
add_dependencies(importer_base_decode_tsan_tests mc_dec_avc mc_dec_aac)
gtest_discover_tests(importer_base_decode_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/decode_tsan.supp")
