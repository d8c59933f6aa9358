# The downloader's peer tests start nginx, and its cache tests the cache server program.
kelix_test_link(importer_net testing_peers)
foreach(suffix peertests e2etests)
  if(TARGET importer_net_${suffix} AND TARGET stashd)
    target_compile_definitions(importer_net_${suffix} PRIVATE STASHD_PROGRAM="$<TARGET_FILE:stashd>")
    add_dependencies(importer_net_${suffix} stashd)
  endif()
endforeach()

# The downloader's queue, workers and disk cache again under ThreadSanitizer (ctest label
# "sanitizer"): requesters on several threads against four workers; the property
# bag: writers, readers and watcher changes at once; and the bytes in flight's waits. A race
# fails the test.
file(GLOB importer_net_tsan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_executable(importer_net_tsan_tests ${importer_net_tsan_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/downloader_concurrency_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/property_bag_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/flight_budget_test.cpp)
target_compile_options(importer_net_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_net_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(importer_net_tsan_tests PRIVATE protocols_stashd toolkit framework_core
  platform_os CURL::libcurl ZLIB::ZLIB PkgConfig::BROTLIDEC GTest::gtest kelix_gtest_main
  Threads::Threads)
gtest_discover_tests(importer_net_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KELIX_TEST_DISCOVERY_TIMEOUT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# The coded-body test makes its br streams with the brotli encoder.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
kelix_test_link(importer_net PkgConfig::BROTLIENC)
