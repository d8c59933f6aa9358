# The user-data encoder and decoder again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ctest label "sanitizer"): damaged and randomly
# mutated packets must be refused without reading outside their bytes.
add_executable(framework_media_asan_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/userdata_version.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/userdata_encoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/userdata_decoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/userdata_damage_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/userdata_decoder_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/userdata_encoder_test.cpp)
target_compile_options(framework_media_asan_tests PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
target_link_options(framework_media_asan_tests PRIVATE -fsanitize=address,undefined)
target_link_libraries(framework_media_asan_tests PRIVATE framework_core
  GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(framework_media_asan_tests
  TEST_PREFIX "asan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
kelix_test_link(framework_media testing_support)
target_link_libraries(framework_media_asan_tests PRIVATE testing_support)
