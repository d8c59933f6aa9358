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

# The sign-in manager under ThreadSanitizer (label "sanitizer"): workers read the token
# while the manager's thread changes it. The web and toolkit libraries are linked as they
# are; the manager, its logs and its parser are instrumented.
add_executable(importer_services_tsan_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/authority_manager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/auth_transact.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/auth_instrumentation.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/json_parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/token_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/authority_concurrency_peertest.cpp)
target_compile_options(importer_services_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_services_tsan_tests PRIVATE -fsanitize=thread)
target_compile_definitions(importer_services_tsan_tests PRIVATE
  KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(importer_services_tsan_tests PRIVATE importer_net importer_front
  toolkit platform_os testing_peers CURL::libcurl GTest::gtest kelix_gtest_main Threads::Threads)
gtest_discover_tests(importer_services_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# importhost's script options and hook command (hosts/importhost/web_script.cpp), tested
# here against the entries module above.
if(TARGET importer_services_tests)
  target_sources(importer_services_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/hosts/importhost/web_script.cpp)
endif()

# importhost's hook command against the importer module.
if(TARGET importer_services_e2etests)
  add_dependencies(importer_services_e2etests importhost ingestor)
  target_compile_definitions(importer_services_e2etests PRIVATE
    IMPORTHOST="$<TARGET_FILE:importhost>" INGESTOR_MODULE="$<TARGET_FILE:ingestor>")
endif()

# A module with the file test source, the scripting and hook entries and the downloader
# started at initialisation, for importhost's sign-in run.
kelix_module(ingestor_signin_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/signin_module_entry.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/entries/es_entries.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/entries/hook_entry.cpp
  LINK importer_services importer_front importer_hls importer_mediaserver importer_base
       importer_net importer_parsers protocols_stashd toolkit framework_core platform_hostsdk platform_scripting platform_os
       GTest::gtest
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/signin)
add_custom_command(TARGET ingestor_signin_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/signin/codecs
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:mc_dec_avc> $<TARGET_FILE:mc_dec_aac>
    ${CMAKE_CURRENT_BINARY_DIR}/signin/codecs)
if(TARGET importer_services_e2etests)
  add_dependencies(importer_services_e2etests ingestor_signin_test)
  target_link_libraries(importer_services_e2etests PRIVATE testing_peers)
  target_compile_definitions(importer_services_e2etests PRIVATE
    SIGNIN_MODULE="$<TARGET_FILE:ingestor_signin_test>")
endif()
