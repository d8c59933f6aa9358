# The tests that run the program itself get its path and build it first.
foreach(suffix tests e2etests)
  if(TARGET stashd_server_${suffix})
    target_compile_definitions(stashd_server_${suffix} PRIVATE STASHD_PROGRAM="$<TARGET_FILE:stashd>")
    add_dependencies(stashd_server_${suffix} stashd)
  endif()
endforeach()
