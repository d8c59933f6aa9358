# The writer's tests build track lists the way the sink does (jobengine); the
# end-to-end run loads "braidfrag" and the test encoders as modules.
kelix_test_link(plugins_fmp4 jobengine testing_plugins testing_support)
foreach(suffix tests e2etests)
  if(TARGET plugins_fmp4_${suffix})
    add_dependencies(plugins_fmp4_${suffix} braidfrag kelix_test_encoders)
    target_compile_definitions(plugins_fmp4_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()
