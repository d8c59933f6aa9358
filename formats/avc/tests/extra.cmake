# The tests cut ffmpeg-made streams.
kelix_test_link(formats_avc testing_support)

# The parsers and their tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ctest label "sanitizer"): damaged, cut and split
# streams must be parsed without reading or writing outside their buffers.
file(GLOB formats_avc_asan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
file(GLOB formats_avc_asan_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
kelix_asan_tests(formats_avc_asan_tests SOURCES ${formats_avc_asan_sources} ${formats_avc_asan_tests}
  LINK platform_os framework_media testing_support)
