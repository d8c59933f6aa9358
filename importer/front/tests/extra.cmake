# The property bag again under ThreadSanitizer (ctest label "sanitizer"): writers,
# readers and watcher changes at once. A reported race fails the test.
add_executable(importer_front_tsan_tests ${CMAKE_CURRENT_SOURCE_DIR}/property_bag.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/property_bag_test.cpp)
target_compile_options(importer_front_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(importer_front_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(importer_front_tsan_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(importer_front_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS sanitizer TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# The importer object's tests play media through the decode pipeline: the
# codec stand-ins from the build's codecs folder, ffmpeg-made media cut by the
# stream parsers.
foreach(suffix tests e2etests peertests)
  if(TARGET importer_front_${suffix})
    add_dependencies(importer_front_${suffix} mc_dec_avc mc_dec_aac)
    target_compile_definitions(importer_front_${suffix} PRIVATE
      KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
    target_link_libraries(importer_front_${suffix} PRIVATE importer_parsers testing_support)
  endif()
endforeach()

# The module again with the file test source behind its pipelines, in a
# folder of its own with the codecs beside it, for the import host's tests.
kelix_module(ingestor_filetest
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_module_entry.cpp
  LINK importer_front importer_sources importer_base importer_parsers stashd_core toolkit
  framework_core platform_hostsdk platform_os
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/filetest)
target_link_libraries(ingestor_filetest PRIVATE GTest::gtest)
add_custom_command(TARGET ingestor_filetest POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/filetest/codecs
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:mc_dec_avc> $<TARGET_FILE:mc_dec_aac>
    ${CMAKE_CURRENT_BINARY_DIR}/filetest/codecs)
add_dependencies(ingestor_filetest mc_dec_avc mc_dec_aac)
if(TARGET importer_front_e2etests)
  add_dependencies(importer_front_e2etests ingestor_filetest importhost ingestor)
  target_compile_definitions(importer_front_e2etests PRIVATE
    KELIX_FILETEST_MODULE="${CMAKE_CURRENT_BINARY_DIR}/filetest/ingestor_filetest.so"
    KELIX_INGESTOR_MODULE="${CMAKE_BINARY_DIR}/install/ingestor.so"
    KELIX_IMPORTHOST="$<TARGET_FILE:importhost>")
endif()
