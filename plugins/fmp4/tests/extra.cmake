# The writer's tests build track lists the way the sink does (jobengine); the
# end-to-end run loads "braidfrag" and the test encoders as modules.
kelix_test_link(plugins_fmp4 jobengine testing_plugins testing_support testing_peers)
foreach(suffix tests e2etests peertests)
  if(TARGET plugins_fmp4_${suffix})
    add_dependencies(plugins_fmp4_${suffix} braidfrag kelix_test_encoders wirelink avcpress stampgen
      sparegen)
    target_compile_definitions(plugins_fmp4_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()

# Side data and samples from two threads, under ThreadSanitizer (ctest label
# "sanitizer"); a reported race fails.
file(GLOB kelix_fmp4_sources ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
# The HLS rendition and presentation need the web outputs; the race run is
# about the writer alone.
list(REMOVE_ITEM kelix_fmp4_sources ${CMAKE_CURRENT_SOURCE_DIR}/hls_moof_multiplexer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mp4_hls_multiplexer.cpp)
add_executable(plugins_fmp4_tsan_tests ${kelix_fmp4_sources}
  ${CMAKE_SOURCE_DIR}/contract/tracks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/side_data_threads_tsan.cpp)
target_compile_options(plugins_fmp4_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(plugins_fmp4_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(plugins_fmp4_tsan_tests PRIVATE framework_media framework_core platform_os
  GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(plugins_fmp4_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
