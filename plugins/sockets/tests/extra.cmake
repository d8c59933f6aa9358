# The module tests load the installed modules (the folder scan all three of
# them); transfers go through real peers, the media-server one through the
# stand-in.
kelix_port_tests(plugins_sockets peer wirelink_porttest.cpp)
kelix_test_link(plugins_sockets testing_support testing_peers)
foreach(suffix tests peertests porttests)
  if(TARGET plugins_sockets_${suffix})
    add_dependencies(plugins_sockets_${suffix} wirelink stampgen sparegen)
    target_compile_definitions(plugins_sockets_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}")
  endif()
endforeach()
