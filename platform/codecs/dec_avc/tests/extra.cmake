# The decode thread and the picture writer against ffmpeg's own decode and
# conversion; the decode thread again under ThreadSanitizer (label "sanitizer").
kelix_test_link(dec_avc_core testing_support)

add_executable(dec_avc_core_tsan_tests ${CMAKE_CURRENT_SOURCE_DIR}/decode_worker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/concealment_log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/decode_worker_test.cpp)
target_include_directories(dec_avc_core_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(dec_avc_core_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(dec_avc_core_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(dec_avc_core_tsan_tests PRIVATE PkgConfig::LIBAV GTest::gtest
  kelix_gtest_main Threads::Threads testing_support platform_os)
gtest_discover_tests(dec_avc_core_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/tsan.supp")
