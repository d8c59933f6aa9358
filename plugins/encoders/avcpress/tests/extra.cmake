# The encoder tests drive the recording codec library; the end-to-end tests
# load the installed module and the real codec libraries beside it.
kelix_test_link(plugins_encoders_avcpress testing_support jobengine testing_plugins)
foreach(suffix tests e2etests)
  if(TARGET plugins_encoders_avcpress_${suffix})
    add_dependencies(plugins_encoders_avcpress_${suffix} mc_recording mc_recording_short avcpress
      mc_enc_avc mc_enc_aac kelix_test_muxers)
    target_compile_definitions(plugins_encoders_avcpress_${suffix} PRIVATE
      KELIX_RECORDING_CODEC="${KELIX_RECORDING_CODEC}"
      KELIX_RECORDING_CODEC_SHORT="${KELIX_RECORDING_CODEC_SHORT}"
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
      KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")
  endif()
endforeach()
