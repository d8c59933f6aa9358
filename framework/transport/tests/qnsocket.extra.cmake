# A protocol library for the transport's library search: once in its own
# folder (named by absolute path in the test's registry), once beside the test
# program under the name the transport must never pick up by itself.
set(QNSOCKET_PROTOCOL_DIR ${CMAKE_CURRENT_BINARY_DIR}/qnsocket-protocols)
kelix_module(qnsocket_test_protocol
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/qnsocket_protocol/protocol_module.cpp
  OUTPUT_DIRECTORY ${QNSOCKET_PROTOCOL_DIR})
kelix_module(sxs_QNWinSock
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/qnsocket_protocol/protocol_module.cpp
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_compile_definitions(sxs_QNWinSock PRIVATE QNSOCKET_PROTOCOL_BESIDE_PROGRAM=1)
if(TARGET framework_transport_tests)
  add_dependencies(framework_transport_tests qnsocket_test_protocol sxs_QNWinSock)
  target_compile_definitions(framework_transport_tests PRIVATE
    QNSOCKET_PROTOCOL_MODULE="${QNSOCKET_PROTOCOL_DIR}/qnsocket_test_protocol.so"
    QNSOCKET_BESIDE_PROGRAM_MODULE="${CMAKE_CURRENT_BINARY_DIR}/sxs_QNWinSock.so")
endif()
