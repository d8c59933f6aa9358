# The VITC tests draw their pictures with the shared test support.
kelix_test_link(formats_anc testing_support)

# The ST 436 and SMPTE 291 parsers again under AddressSanitizer and
# UndefinedBehaviorSanitizer: truncated and lying element data must not be
# read outside the bytes given.
kelix_asan_tests(formats_anc_asan_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/smpte436_parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cdp_builder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/smpte436_parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/cdp_builder_test.cpp)
