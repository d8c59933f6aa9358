# The downloader's peer tests start nginx, and its cache tests the cache server program.
kelix_test_link(importer_sources testing_peers)
if(TARGET importer_sources_peertests AND TARGET stashd)
  target_compile_definitions(importer_sources_peertests PRIVATE STASHD_PROGRAM="$<TARGET_FILE:stashd>")
  add_dependencies(importer_sources_peertests stashd)
endif()
