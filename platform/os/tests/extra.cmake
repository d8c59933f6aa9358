# A small program that runs as a service under the service-manager stand-in.
add_executable(platform_os_test_service ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_service_program.cpp)
target_link_libraries(platform_os_test_service PRIVATE platform_os)
if(TARGET platform_os_tests)
  add_dependencies(platform_os_tests platform_os_test_service)
  target_compile_definitions(platform_os_tests PRIVATE
    KELIX_TEST_SERVICE_PROGRAM="$<TARGET_FILE:platform_os_test_service>")
endif()
