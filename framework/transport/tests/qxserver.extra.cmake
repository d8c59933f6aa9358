# The media-server socket tests against the fake media server. The data port
# is fixed, so these tests run one at a time.
if(TARGET framework_transport)
  set(qxserver_exe framework_transport_qxserver_tests)
  add_executable(${qxserver_exe} ${CMAKE_CURRENT_SOURCE_DIR}/tests/qxserver_sockets_porttest.cpp)
  target_link_libraries(${qxserver_exe} PRIVATE framework_transport
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${qxserver_exe} PRIVATE
    KELIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    KELIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    KELIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    FAKE_MEDIA_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/fake_media_server.py")
  gtest_discover_tests(${qxserver_exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS peer TIMEOUT 600 RESOURCE_LOCK qndci_data_port)
endif()
