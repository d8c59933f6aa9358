# The user-data encoder and decoder again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ctest label "sanitizer"): damaged and randomly
# mutated packets must be refused without reading outside their bytes.
kelix_asan_tests(framework_media_asan_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/userdata_version.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/userdata_encoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/userdata_decoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/userdata_damage_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/userdata_decoder_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/userdata_encoder_test.cpp
  LINK framework_core)
kelix_test_link(framework_media testing_support)
target_link_libraries(framework_media_asan_tests PRIVATE testing_support)
