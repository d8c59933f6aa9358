# The module tests read the installed modules (and list their exports with
# nm); the sink run loads them beside the test plug-ins and uses the sink's
# end-to-end helpers.
kelix_test_link(plugins_encoders jobengine testing_plugins testing_support)
foreach(suffix tests e2etests)
  if(TARGET plugins_encoders_${suffix})
    add_dependencies(plugins_encoders_${suffix} stampgen sparegen kelix_test_encoders
      kelix_test_muxers)
    target_compile_definitions(plugins_encoders_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()

# The video base's descriptor queues with side data and Uninitialise from a
# second thread, under ThreadSanitizer (ctest label "sanitizer").
add_executable(plugins_encoders_tsan_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/aspect_ratio.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kelix_encoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sample_timing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/user_data_buffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/video_encoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/video_encoder_threads_tsan.cpp)
target_compile_options(plugins_encoders_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(plugins_encoders_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(plugins_encoders_tsan_tests PRIVATE framework_media framework_core
  platform_os GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(plugins_encoders_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
