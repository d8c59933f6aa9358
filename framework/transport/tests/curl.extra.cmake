# The libcurl socket peer tests start real servers through the peer harness.
kelix_test_link(framework_transport testing_peers)

# The file writer's thread, the libcurl transfer worker and their hand-overs
# again under ThreadSanitizer (ctest label "sanitizer"); a reported race fails.
set(kelix_curl_tsan_sources)
foreach(name seekable_file_io seekable_file_log seekable_file_handler seekable_file_reader
    seekable_file_writer seekable_file_sockets curl_global curl_settings curl_trace curl_socket
    curl_http_socket curl_xftp_socket curl_sockets url)
  list(APPEND kelix_curl_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()
foreach(name seekable_file_reader seekable_file_writer curl_buffer curl_global curl_socket)
  list(APPEND kelix_curl_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}_test.cpp)
endforeach()
add_executable(framework_transport_tsan_tests ${kelix_curl_tsan_sources})
target_compile_options(framework_transport_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(framework_transport_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(framework_transport_tsan_tests PRIVATE framework_core platform_os
  CURL::libcurl GTest::gtest kelix_gtest_main Threads::Threads)
target_compile_definitions(framework_transport_tsan_tests PRIVATE
  KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(framework_transport_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
