kelix_test_link(importer_parsers testing_support)
# The per-frame metadata reader's tests put the SEI into ffmpeg-made streams.
kelix_test_link(importer_parsers testing_frame_metadata)

# The per-frame metadata reader and its tests again, built with AddressSanitizer
# and UndefinedBehaviorSanitizer (ctest label "sanitizer"): damaged, cut and split
# streams must be parsed without reading or writing outside their buffers.
file(GLOB parsers_asan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
file(GLOB parsers_asan_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
# The media parser node stands on the pipeline, which that run does not build; the
# per-frame metadata reader is built and linked (with its decoder) as in the others.
list(FILTER parsers_asan_sources EXCLUDE REGEX "/mxf_media_[^/]*[.]cpp$")
list(FILTER parsers_asan_tests EXCLUDE REGEX "/mxf_media_[^/]*[.]cpp$")
add_executable(importer_parsers_asan_tests ${parsers_asan_sources} ${parsers_asan_tests})
target_compile_options(importer_parsers_asan_tests PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
target_link_options(importer_parsers_asan_tests PRIVATE -fsanitize=address,undefined)
target_link_libraries(importer_parsers_asan_tests PRIVATE platform_os formats_mxf formats_mpeg formats_avc
  testing_support
  importer_base framework_media testing_frame_metadata GTest::gtest kelix_gtest_main Threads::Threads)
target_compile_definitions(importer_parsers_asan_tests PRIVATE
  KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(importer_parsers_asan_tests
  TEST_PREFIX "asan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
