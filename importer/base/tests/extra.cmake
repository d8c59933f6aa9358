# The end-to-end tests of the external cache run the cache server program.
if(TARGET importer_base_e2etests AND TARGET stashd)
  target_compile_definitions(importer_base_e2etests PRIVATE STASHD_PROGRAM="$<TARGET_FILE:stashd>")
  add_dependencies(importer_base_e2etests stashd)
endif()

# The timecode tests compare labels with libavutil's.
kelix_test_link(importer_base PkgConfig::LIBAV)
