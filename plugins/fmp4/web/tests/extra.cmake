# The metadata tests build track lists the way the sink does (jobengine).
kelix_test_link(weboutputs jobengine)
foreach(suffix tests)
  if(TARGET weboutputs_${suffix})
    target_compile_definitions(weboutputs_${suffix} PRIVATE
      WEBOUTPUTS_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/golden")
  endif()
endforeach()
