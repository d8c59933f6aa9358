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
