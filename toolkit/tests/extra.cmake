# The toolkit's concurrent parts again, built with ThreadSanitizer (ctest label
# "sanitizer"): block pools, pooled strings, counted objects, buffer pools and
# message-queue threads used from many threads at once. A reported race fails
# the test.
file(GLOB tk_tsan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
set(tk_tsan_tests)
foreach(name refcount fsb_allocator tk_string message_queue stream_buffer stream_sample)
  list(APPEND tk_tsan_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}_test.cpp)
endforeach()
add_executable(toolkit_tsan_tests ${tk_tsan_sources} ${tk_tsan_tests})
target_compile_options(toolkit_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(toolkit_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(toolkit_tsan_tests PRIVATE framework_core platform_os EXPAT::EXPAT
  GTest::gtest kelix_gtest_main Threads::Threads)
target_compile_definitions(toolkit_tsan_tests PRIVATE
  KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(toolkit_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
kelix_test_link(toolkit testing_support)
target_link_libraries(toolkit_tsan_tests PRIVATE testing_support)

# A tiny codec-shaped module for the library loader's tests: one entry that
# uses the callback record it is given.
add_library(toolkit_test_codec MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_codec_module.cpp)
target_include_directories(toolkit_test_codec PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(toolkit_tests toolkit_test_codec)
target_compile_definitions(toolkit_tests PRIVATE
  KELIX_TEST_CODEC_MODULE="$<TARGET_FILE:toolkit_test_codec>")
