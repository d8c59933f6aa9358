# The tests drive the multiplexer through the sink's track lists with the
# pass-through test encoders and the installed timecode encoder, load the
# installed modules, and read the written files with ffprobe and mediainfo.
# The exports through the job sink load the installed modules and the test
# encoders as modules, one of them to the media-server stand-in.
kelix_port_tests(mxf_mux e2e sink_export_porttest.cpp export_readers_porttest.cpp)
kelix_test_link(mxf_mux testing_plugins testing_support jobengine testing_peers)
# The export driver (essence split from ffmpeg-made streams, fed as the sink
# feeds it) serves the unit and the end-to-end tests.
foreach(suffix tests e2etests porttests)
  if(TARGET mxf_mux_${suffix})
    target_sources(mxf_mux_${suffix} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/export_driver.cpp)
  endif()
endforeach()
foreach(suffix tests e2etests porttests)
  if(TARGET mxf_mux_${suffix})
    add_dependencies(mxf_mux_${suffix} braidop stampgen kelix_test_encoders)
    target_compile_definitions(mxf_mux_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()

# Side data and samples from two threads under ThreadSanitizer (ctest label
# "sanitizer"): the multiplexer's own code instrumented, the libraries not.
file(GLOB mxf_mux_tsan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_executable(mxf_mux_tsan_tests ${mxf_mux_tsan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/side_data_threads_tsan.cpp)
target_compile_options(mxf_mux_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(mxf_mux_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(mxf_mux_tsan_tests PRIVATE formats_mxf jobengine testing_plugins framework_media
  framework_core toolkit platform_os GTest::gtest kelix_gtest_main Threads::Threads)
target_compile_definitions(mxf_mux_tsan_tests PRIVATE
  KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}")
gtest_discover_tests(mxf_mux_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# Exports through exporthost and the installed modules, read back by ffprobe,
# ffmpeg, MediaInfo and GStreamer.
# The MXF goes to the media-server stand-in (the exporter's only MXF road),
# so these run as port tests.
if(TARGET mxf_mux_porttests)
  add_dependencies(mxf_mux_porttests exporthost egressor braidop braidfrag avcpress stampgen
    sparegen wirelink)
  target_compile_definitions(mxf_mux_porttests PRIVATE
    EXPORTHOST_PROGRAM="$<TARGET_FILE:exporthost>")
endif()
