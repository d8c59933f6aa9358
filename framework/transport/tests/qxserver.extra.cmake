# The media-server socket tests against the media-server stand-in
# (testing/peers/fake_media_server.h). Its data port is fixed, so these tests
# run one at a time under the "qndci_data_port" lock.
if(TARGET framework_transport)
  kelix_port_tests(framework_transport peer qxserver_sockets_porttest.cpp)
endif()
