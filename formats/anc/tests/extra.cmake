# The VITC tests draw their pictures with the shared test support.
kelix_test_link(formats_anc testing_support)

# The ST 436 and SMPTE 291 parsers again under AddressSanitizer and
# UndefinedBehaviorSanitizer: truncated and lying element data must not be
# read outside the bytes given.
add_executable(formats_anc_asan_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/smpte436_parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cdp_builder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/smpte436_parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/cdp_builder_test.cpp)
target_compile_options(formats_anc_asan_tests PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
target_link_options(formats_anc_asan_tests PRIVATE -fsanitize=address,undefined)
target_link_libraries(formats_anc_asan_tests PRIVATE GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(formats_anc_asan_tests
  TEST_PREFIX "asan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
