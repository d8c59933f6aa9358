# The media-server socket tests against the media-server stand-in
# (testing/peers/fake_media_server.h) and the sender against a server that never
# reads its data connection, each on free ports of its own.
if(TARGET framework_transport)
  kelix_port_tests(framework_transport peer qxserver_sockets_porttest.cpp
    qxserver_send_bound_porttest.cpp qxserver_failure_text_porttest.cpp)
endif()
