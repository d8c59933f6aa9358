# The module tests load the installed modules (the folder scan all three of
# them); transfers go through real peers, the media-server one through the
# stand-in. The libcurl socket peer tests start real servers too.
kelix_port_tests(plugins_sockets peer wirelink_porttest.cpp)
kelix_test_link(plugins_sockets testing_support testing_peers)
foreach(suffix tests peertests porttests)
  if(TARGET plugins_sockets_${suffix})
    add_dependencies(plugins_sockets_${suffix} wirelink stampgen sparegen)
    target_compile_definitions(plugins_sockets_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}")
  endif()
endforeach()

# The libcurl transfer worker, the file writer it writes through and their
# hand-overs again under ThreadSanitizer (ctest label "sanitizer"); a reported
# race fails.
set(kelix_curl_tsan_sources)
foreach(name seekable_file_io seekable_file_log seekable_file_handler seekable_file_reader
    seekable_file_writer seekable_file_sockets socket_failure_text url output_target output_folders)
  list(APPEND kelix_curl_tsan_sources ${CMAKE_SOURCE_DIR}/framework/transport/${name}.cpp)
endforeach()
foreach(name curl_global curl_settings curl_trace curl_socket curl_http_socket curl_xftp_socket
    curl_sockets)
  list(APPEND kelix_curl_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()
foreach(name curl_buffer curl_global curl_socket)
  list(APPEND kelix_curl_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}_test.cpp)
endforeach()
add_executable(plugins_sockets_tsan_tests ${kelix_curl_tsan_sources})
target_compile_options(plugins_sockets_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(plugins_sockets_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(plugins_sockets_tsan_tests PRIVATE contract framework_core platform_os
  CURL::libcurl GTest::gtest kelix_gtest_main Threads::Threads)
target_compile_definitions(plugins_sockets_tsan_tests PRIVATE
  KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(plugins_sockets_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
