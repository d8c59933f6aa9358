# The media-server sender against a server that never reads its data
# connection. It takes the fixed data port, so it runs apart from the other
# tests on that port.
if(TARGET framework_transport)
  set(qxserver_bound_exe framework_transport_qxserver_bound_tests)
  add_executable(${qxserver_bound_exe}
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/qxserver_send_bound_porttest.cpp)
  target_link_libraries(${qxserver_bound_exe} PRIVATE framework_transport
    GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${qxserver_bound_exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS peer TIMEOUT 120 RESOURCE_LOCK qndci_data_port)
endif()
