# The property bag again under ThreadSanitizer (ctest label "sanitizer"): writers,
# readers and watcher changes at once. A reported race fails the test.
add_executable(importer_front_tsan_tests ${CMAKE_CURRENT_SOURCE_DIR}/property_bag.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/property_bag_test.cpp)
target_compile_options(importer_front_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_front_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(importer_front_tsan_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(importer_front_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
