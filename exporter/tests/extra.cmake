# A copy of the exporter module in a folder of its own, with a counting test
# plug-in in "count.plugins" beside it, so that the instance tests can watch
# the folder scan and the unloading.
set(EXPORTER_TEST_HOST_DIR ${CMAKE_CURRENT_BINARY_DIR}/host)
kelix_module(egressor_under_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modules/entry.cpp
  LINK exporter_core jobengine framework_transport framework_media framework_core toolkit
  platform_os
  OUTPUT_DIRECTORY ${EXPORTER_TEST_HOST_DIR})
kelix_module(exporter_count_plugin
  SOURCES ${PROJECT_SOURCE_DIR}/framework/core/tests/plugins/complete_plugin.cpp
  LINK framework_core
  OUTPUT_DIRECTORY ${EXPORTER_TEST_HOST_DIR}/count.plugins)
kelix_test_link(exporter_core platform_hostsdk testing_support)
if(TARGET exporter_core_tests)
  add_dependencies(exporter_core_tests egressor_under_test exporter_count_plugin exporthost egressor)
  target_compile_definitions(exporter_core_tests PRIVATE
    EXPORTER_TEST_MODULE="${EXPORTER_TEST_HOST_DIR}/egressor_under_test.so"
    EXPORTHOST_PROGRAM="$<TARGET_FILE:exporthost>")
endif()

# The exporter module once more, beside the export test plug-ins
# (testing/plugins/export_plugins writes them into its "export.plugins"): the
# export tests run it through exporthost.
set(EXPORTER_EXPORT_HOST_DIR ${CMAKE_BINARY_DIR}/export_test_host)
kelix_module(egressor_export_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modules/entry.cpp
  LINK exporter_core jobengine framework_transport framework_media framework_core toolkit
  platform_os
  OUTPUT_DIRECTORY ${EXPORTER_EXPORT_HOST_DIR})
kelix_port_tests(exporter_core e2e export_delivery_porttest.cpp export_installed_porttest.cpp
  export_installed_hls_porttest.cpp export_hlsjs_porttest.cpp export_failures_porttest.cpp
  export_completion_porttest.cpp export_accounts_porttest.cpp export_paths_porttest.cpp
  export_stops_porttest.cpp export_colour_porttest.cpp)
# hls.js comes from the npm registry into the build folder (scripts/setup).
if(TARGET exporter_core_porttests)
  target_compile_definitions(exporter_core_porttests PRIVATE
    KELIX_HLSJS="${CMAKE_BINARY_DIR}/hlsjs/node_modules/hls.js/dist/hls.min.js")
endif()
# The installed-module exports deliver to pyftpdlib as well.
kelix_test_link(exporter_core testing_peers)
kelix_test_link(exporter_core platform_hostsdk testing_support)
foreach(exe exporter_core_e2etests exporter_core_porttests exporter_core_peertests)
  if(TARGET ${exe})
    add_dependencies(${exe} egressor_export_test kelix_export_muxer kelix_export_encoders
      exporthost)
    target_compile_definitions(${exe} PRIVATE
      EXPORT_TEST_MODULE="${EXPORTER_EXPORT_HOST_DIR}/egressor_export_test.so"
      EXPORTHOST_PROGRAM="$<TARGET_FILE:exporthost>")
  endif()
endforeach()
# The delivery port test and the exporthost peer test also export through
# the installed modules.
foreach(module braidop braidfrag avcpress sparegen stampgen wirelink egressor)
  foreach(exe exporter_core_porttests exporter_core_peertests)
    if(TARGET ${module} AND TARGET ${exe})
      add_dependencies(${exe} ${module})
    endif()
  endforeach()
endforeach()

# The frame hand-over to the export worker again under ThreadSanitizer (ctest
# label "sanitizer"); a reported race fails.
add_executable(exporter_tsan_tests ${CMAKE_CURRENT_SOURCE_DIR}/frame_pipe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/frame_pipe_tsan.cpp)
target_include_directories(exporter_tsan_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(exporter_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(exporter_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(exporter_tsan_tests PRIVATE platform_os GTest::gtest kelix_gtest_main
  Threads::Threads)
gtest_discover_tests(exporter_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# Captions at 50p and 59.94p through exporthost into the WebVTT file and the
# MXF's ANC track.
if(TARGET exporter_core_porttests)
  target_sources(exporter_core_porttests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/export_caption_rates_porttest.cpp)
endif()
