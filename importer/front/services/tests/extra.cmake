kelix_test_link(importer_services testing_peers platform_scripting)
# The module entries of the scripting class and the plug-in manager hook, in a module of
# their own, as the importer module carries them.
kelix_module(services_entries_module
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/entries/es_entries.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/entries/hook_entry.cpp
  LINK importer_services)
if(TARGET importer_services_tests)
  add_dependencies(importer_services_tests services_entries_module)
  target_compile_definitions(importer_services_tests PRIVATE
    SERVICES_ENTRIES_MODULE="$<TARGET_FILE:services_entries_module>")
endif()
