# The tests drive the multiplexer through the sink's track lists with the
# pass-through test encoders and the installed timecode encoder, load the
# installed modules, and read the written files with ffprobe and mediainfo.
kelix_test_link(mxf_mux testing_plugins testing_support)
foreach(suffix tests e2etests)
  if(TARGET mxf_mux_${suffix})
    add_dependencies(mxf_mux_${suffix} braidop stampgen)
    target_compile_definitions(mxf_mux_${suffix} PRIVATE
      KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}")
  endif()
endforeach()
