# The sink's tests use the test plug-ins: in-process for the unit tests, as
# loaded modules (test.plugins) for the end-to-end runs, the media-server run
# among them under the stand-in's port lock.
kelix_port_tests(jobengine e2e mud_sink_porttest.cpp)
kelix_test_link(jobengine testing_plugins testing_support testing_peers)
foreach(exe jobengine_e2etests jobengine_porttests)
  add_dependencies(${exe} kelix_test_encoders kelix_test_muxers)
  target_compile_definitions(${exe} PRIVATE KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
endforeach()

