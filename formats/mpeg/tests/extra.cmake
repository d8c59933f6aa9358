# The tests cut ffmpeg-made streams.
kelix_test_link(formats_mpeg testing_support)

# The parsers and their tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ctest label "sanitizer"): damaged, cut and split
# streams must be parsed without reading or writing outside their buffers.
file(GLOB formats_mpeg_asan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
  ${CMAKE_SOURCE_DIR}/formats/avc/*.cpp)
file(GLOB formats_mpeg_asan_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
add_executable(formats_mpeg_asan_tests ${formats_mpeg_asan_sources} ${formats_mpeg_asan_tests})
target_compile_options(formats_mpeg_asan_tests PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
target_link_options(formats_mpeg_asan_tests PRIVATE -fsanitize=address,undefined)
target_link_libraries(formats_mpeg_asan_tests PRIVATE platform_os framework_media testing_support
  GTest::gtest kelix_gtest_main Threads::Threads)
target_compile_definitions(formats_mpeg_asan_tests PRIVATE
  KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(formats_mpeg_asan_tests
  TEST_PREFIX "asan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
