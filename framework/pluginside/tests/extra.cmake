# The runtime is tested through the two test plug-in modules (test.plugins),
# loaded as a host loads them; the media-server case against the stand-in.
kelix_port_tests(framework_pluginside peer plugin_runtime_porttest.cpp)
kelix_test_link(framework_pluginside testing_plugins testing_support testing_peers)
foreach(suffix tests peertests porttests)
  if(TARGET framework_pluginside_${suffix})
    add_dependencies(framework_pluginside_${suffix} kelix_test_encoders kelix_test_muxers)
    target_compile_definitions(framework_pluginside_${suffix} PRIVATE
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()
