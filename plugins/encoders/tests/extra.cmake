# The module tests read the installed modules (and list their exports with
# nm); the sink run loads them beside the test plug-ins and uses the sink's
# end-to-end helpers.
kelix_test_link(plugins_encoders jobengine testing_plugins testing_support)
foreach(suffix tests e2etests)
  if(TARGET plugins_encoders_${suffix})
    add_dependencies(plugins_encoders_${suffix} stampgen sparegen kelix_test_encoders
      kelix_test_muxers)
    target_compile_definitions(plugins_encoders_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()
