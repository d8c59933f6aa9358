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
kelix_asan_tests(importer_parsers_asan_tests SOURCES ${parsers_asan_sources} ${parsers_asan_tests}
  LINK platform_os formats_mxf formats_mpeg formats_avc testing_support importer_base framework_media
  testing_frame_metadata)
