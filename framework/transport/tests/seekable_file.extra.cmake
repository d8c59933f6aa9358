# The file writer's thread and its hand-overs again under ThreadSanitizer
# (ctest label "sanitizer"); a reported race fails.
set(kelix_seekable_tsan_sources)
foreach(name seekable_file_io seekable_file_log seekable_file_handler seekable_file_reader
    seekable_file_writer seekable_file_sockets socket_failure_text url output_target output_folders)
  list(APPEND kelix_seekable_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()
foreach(name seekable_file_reader seekable_file_writer)
  list(APPEND kelix_seekable_tsan_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}_test.cpp)
endforeach()
add_executable(framework_transport_tsan_tests ${kelix_seekable_tsan_sources})
target_compile_options(framework_transport_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(framework_transport_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(framework_transport_tsan_tests PRIVATE contract framework_core platform_os
  GTest::gtest kelix_gtest_main Threads::Threads)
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
