# The downloader's peer tests start nginx, and its cache tests the cache server program.
kelix_test_link(importer_sources testing_peers)
if(TARGET importer_sources_peertests AND TARGET stashd)
  target_compile_definitions(importer_sources_peertests PRIVATE STASHD_PROGRAM="$<TARGET_FILE:stashd>")
  add_dependencies(importer_sources_peertests stashd)
endif()

# The downloader's queue, workers and disk cache again under ThreadSanitizer (ctest label
# "sanitizer"): requesters on several threads against four workers. A race fails the test.
file(GLOB importer_sources_tsan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
# The media-server road is not part of that run.
list(FILTER importer_sources_tsan_sources EXCLUDE REGEX "/(qx_|server_)[^/]*[.]cpp$")
add_executable(importer_sources_tsan_tests ${importer_sources_tsan_sources}
  ${CMAKE_SOURCE_DIR}/importer/front/property_bag.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/downloader_concurrency_test.cpp)
target_compile_options(importer_sources_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_sources_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(importer_sources_tsan_tests PRIVATE importer_base toolkit platform_os
  CURL::libcurl ZLIB::ZLIB GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(importer_sources_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# The hlsprobe tool's peer test runs the program against nginx.
if(TARGET importer_sources_peertests)
  target_compile_definitions(importer_sources_peertests PRIVATE
    HLSPROBE_PROGRAM="$<TARGET_FILE:hlsprobe>")
  add_dependencies(importer_sources_peertests hlsprobe)
endif()

# The stream managers driven from two threads, under ThreadSanitizer too.
target_sources(importer_sources_tsan_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/stream_manager_concurrency_test.cpp)

# The HLS source's pipeline tests load the codec library stand-ins from the build.
if(TARGET importer_sources_e2etests)
  add_dependencies(importer_sources_e2etests mc_dec_avc mc_dec_aac)
  target_compile_definitions(importer_sources_e2etests PRIVATE
    KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
endif()

# The playback socket against the media-server stand-in.
kelix_port_tests(importer_sources peer qx_server_socket_porttest.cpp
  server_stream_source_porttest.cpp)

# The media-server source under a whole decode pipeline loads the codec library
# stand-ins from the build's codecs folder.
if(TARGET importer_sources_porttests)
  target_sources(importer_sources_porttests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/server_decode_porttest.cpp)
  add_dependencies(importer_sources_porttests mc_dec_avc mc_dec_aac)
  target_compile_definitions(importer_sources_porttests PRIVATE
    KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
endif()
