# The cache server's directory and storage again, built with ThreadSanitizer (ctest
# label "sanitizer"): session threads storing and fetching while housekeeping flushes,
# unplugs and purges. A reported race fails the test.
file(GLOB stashd_tsan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
  ${CMAKE_SOURCE_DIR}/protocols/stashd/*.cpp)
list(FILTER stashd_tsan_sources EXCLUDE REGEX "/main\\.cpp$")
add_executable(stashd_tsan_tests ${stashd_tsan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_files_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_cache_test.cpp)
target_compile_options(stashd_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(stashd_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(stashd_tsan_tests PRIVATE toolkit framework_core platform_os
  Boost::filesystem Boost::system Boost::thread
  GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(stashd_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
