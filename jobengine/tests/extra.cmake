# The sink's tests use the test plug-ins: in-process for the unit tests, as
# loaded modules (test.plugins) for the end-to-end runs, the media-server run
# among them.
kelix_port_tests(jobengine e2e mud_sink_porttest.cpp)
kelix_test_link(jobengine testing_plugins testing_support testing_peers)
foreach(exe jobengine_e2etests jobengine_porttests)
  add_dependencies(${exe} kelix_test_encoders kelix_test_muxers)
  target_compile_definitions(${exe} PRIVATE KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
endforeach()

# The sink with encoders calling back from their own threads, again under
# ThreadSanitizer (ctest label "sanitizer"); a reported race fails.
set(kelix_sink_tsan_sources
  ${CMAKE_SOURCE_DIR}/contract/last_error.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mud_sink.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mud_sink_paths.cpp
  ${CMAKE_SOURCE_DIR}/contract/tracks.cpp
  ${CMAKE_SOURCE_DIR}/testing/plugins/passthrough_encoder.cpp
  ${CMAKE_SOURCE_DIR}/testing/plugins/test_ids.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/mud_sink_threads_tsan.cpp)
add_executable(jobengine_tsan_tests ${kelix_sink_tsan_sources})
target_compile_options(jobengine_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(jobengine_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(jobengine_tsan_tests PRIVATE framework_media framework_transport
  framework_core platform_os GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(jobengine_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 1500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# The sources read real files through the test demultiplexers (21, 22).
add_dependencies(jobengine_e2etests kelix_test_demuxers)
target_compile_definitions(jobengine_e2etests PRIVATE
  KELIX_TEST_DEMUXERS_DIR="${KELIX_TEST_DEMUXERS_DIR}")

# The video handler's runs load the H.264 decoder plug-in (86) from its own
# folder, beside the test demultiplexers.
add_dependencies(jobengine_e2etests kelix_test_h264_decoder)
target_compile_definitions(jobengine_e2etests PRIVATE
  KELIX_TEST_H264_DECODER_DIR="${KELIX_TEST_H264_DECODER_DIR}")

# The job engine (job text, codec aliases, runs): a program of its own, since
# it loads every test plug-in folder and aliases ids on its plug-in list.
file(GLOB kelix_mud_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/mud/*_e2etest.cpp)
kelix_test_program(jobengine_mud_e2etests jobengine e2e "" ${kelix_mud_tests})
target_link_libraries(jobengine_mud_e2etests PRIVATE testing_support)
add_dependencies(jobengine_mud_e2etests kelix_test_encoders kelix_test_muxers
  kelix_test_demuxers kelix_test_lavf kelix_test_h264_decoder kelixjob)
target_compile_definitions(jobengine_mud_e2etests PRIVATE
  KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}"
  KELIX_TEST_DEMUXERS_DIR="${KELIX_TEST_DEMUXERS_DIR}"
  KELIX_TEST_LAVF_DIR="${KELIX_TEST_LAVF_DIR}"
  KELIX_TEST_H264_DECODER_DIR="${KELIX_TEST_H264_DECODER_DIR}"
  KELIXJOB_PROGRAM="$<TARGET_FILE:kelixjob>")
