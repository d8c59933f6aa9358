# The two test plug-in modules, built into "x.plugins" beside the test host so
# that scanning the host's folder finds them.
set(KELIX_TEST_PLUGIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/x.plugins)
kelix_module(kelix_test_complete
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/plugins/complete_plugin.cpp
  LINK framework_core
  OUTPUT_DIRECTORY ${KELIX_TEST_PLUGIN_DIR})
kelix_module(kelix_test_incomplete
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/plugins/incomplete_plugin.cpp
  LINK framework_core
  OUTPUT_DIRECTORY ${KELIX_TEST_PLUGIN_DIR})
if(TARGET framework_core_tests)
  add_dependencies(framework_core_tests kelix_test_complete kelix_test_incomplete)
  target_compile_definitions(framework_core_tests PRIVATE
    KELIX_TEST_PLUGIN_DIR="${KELIX_TEST_PLUGIN_DIR}")
endif()
kelix_test_link(framework_core testing_support)
# The generated catalogue table matches its list, and every result-header
# constant's text matches its catalogue entry.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME error_catalogue_check
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/error-catalogue --check)
  set_tests_properties(error_catalogue_check PROPERTIES LABELS unit)
endif()
