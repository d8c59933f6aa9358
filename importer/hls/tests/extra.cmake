# The sessions' peer tests start nginx.
kelix_test_link(importer_hls testing_peers)

# The stream managers driven from two threads under ThreadSanitizer (ctest label
# "sanitizer"), with the web layer under them instrumented too. A race fails the test.
file(GLOB importer_hls_tsan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
  ${CMAKE_SOURCE_DIR}/importer/net/*.cpp ${CMAKE_SOURCE_DIR}/formats/mp4/*.cpp)
add_executable(importer_hls_tsan_tests ${importer_hls_tsan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/stream_manager_concurrency_test.cpp)
target_compile_options(importer_hls_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_hls_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(importer_hls_tsan_tests PRIVATE importer_base importer_parsers formats_mpeg
  formats_avc protocols_stashd toolkit framework_media framework_core platform_os CURL::libcurl
  ZLIB::ZLIB GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(importer_hls_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# The hlsprobe tool's peer test runs the program against nginx.
if(TARGET importer_hls_peertests)
  target_compile_definitions(importer_hls_peertests PRIVATE
    HLSPROBE_PROGRAM="$<TARGET_FILE:hlsprobe>")
  add_dependencies(importer_hls_peertests hlsprobe)
endif()

# The HLS source's pipeline tests load the codec library stand-ins from the build.
if(TARGET importer_hls_e2etests)
  add_dependencies(importer_hls_e2etests mc_dec_avc mc_dec_aac)
  target_compile_definitions(importer_hls_e2etests PRIVATE
    KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
endif()
