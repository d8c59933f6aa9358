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
  LINK importer_front importer_hls importer_mediaserver importer_base importer_net importer_parsers
  protocols_stashd toolkit
  framework_core platform_hostsdk platform_os
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/filetest)
target_link_libraries(ingestor_filetest PRIVATE GTest::gtest)
add_custom_command(TARGET ingestor_filetest POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/filetest/codecs
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:mc_dec_avc> $<TARGET_FILE:mc_dec_aac>
    ${CMAKE_CURRENT_BINARY_DIR}/filetest/codecs)
add_dependencies(ingestor_filetest mc_dec_avc mc_dec_aac)
foreach(suffix e2etests peertests)
  if(TARGET importer_front_${suffix})
    add_dependencies(importer_front_${suffix} ingestor_filetest importhost ingestor)
    target_compile_definitions(importer_front_${suffix} PRIVATE
      KELIX_FILETEST_MODULE="${CMAKE_CURRENT_BINARY_DIR}/filetest/ingestor_filetest.so"
      KELIX_INGESTOR_MODULE="${CMAKE_BINARY_DIR}/install/ingestor.so"
      KELIX_IMPORTHOST="$<TARGET_FILE:importhost>")
  endif()
endforeach()
if(TARGET importer_front_peertests)
  target_link_libraries(importer_front_peertests PRIVATE testing_peers)
  target_compile_definitions(importer_front_peertests PRIVATE
    KELIX_TEST_SOURCE_DIR_FOR_STILLS="${CMAKE_SOURCE_DIR}/importer/base/tests"
    STASHD_PROGRAM="$<TARGET_FILE:stashd>"
    KELIX_OLDER_FFMPEG="${CMAKE_BINARY_DIR}/olderffmpeg/node_modules/@ffmpeg-installer/linux-x64/ffmpeg"
    KELIX_MP4BOXJS="${CMAKE_BINARY_DIR}/mp4boxjs/node_modules/mp4box/dist/mp4box.all.cjs")
  add_dependencies(importer_front_peertests stashd)
endif()

# The module's shutdown and unload under AddressSanitizer (ctest label
# "sanitizer"): the installed module (initialised as far as this build's
# sources allow) must unload, and a clip through the test module must leave
# no thread, suite, handle or frame behind; leaks fail the run.
add_executable(importer_front_unload_check ${CMAKE_CURRENT_SOURCE_DIR}/tests/unload_check.cpp
  ${CMAKE_SOURCE_DIR}/platform/hostsdk/import_host.cpp ${CMAKE_SOURCE_DIR}/platform/os/module_loader.cpp)
target_compile_options(importer_front_unload_check PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(importer_front_unload_check PRIVATE -fsanitize=address)
# libav* stay loaded for the whole run (the codec stand-ins that use them come
# and go with the clips), so what they keep is reachable from their globals.
target_link_options(importer_front_unload_check PRIVATE -Wl,--no-as-needed)
target_link_libraries(importer_front_unload_check PRIVATE ${CMAKE_DL_LIBS} Threads::Threads
  PkgConfig::LIBAV)
add_dependencies(importer_front_unload_check ingestor ingestor_filetest)
add_test(NAME asan.IngestorUnloads
  COMMAND importer_front_unload_check ${CMAKE_BINARY_DIR}/install/ingestor.so --unloads)
add_test(NAME asan.IngestorClipLeavesNothing
  COMMAND sh -c "d=$(mktemp -d) && ffmpeg -nostdin -hide_banner -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx264 -g 25 -x264-params aud=1 -f h264 -y $d/v.h264 && ffmpeg -nostdin -hide_banner -v error -f lavfi -i sine=sample_rate=48000 -ac 2 -t 1 -c:a aac -f adts -y $d/v.h264.aac && printf 'file:%s?w=160&h=120&mode=0\\n' $d/v.h264 > $d/c.zsu && XDG_CACHE_HOME=$d $<TARGET_FILE:importer_front_unload_check> ${CMAKE_CURRENT_BINARY_DIR}/filetest/ingestor_filetest.so $d/c.zsu; r=$?; rm -rf $d; exit $r")
set_tests_properties(asan.IngestorUnloads asan.IngestorClipLeavesNothing PROPERTIES
  LABELS sanitizer TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0")

# The import host program against the media-server stand-in: the installed
# module opens "qndci" URLs through the media-server source.
kelix_port_tests(importer_front peer importhost_qndci_porttest.cpp
  importhost_qndci_refusals_porttest.cpp)
# An export of the installed exporter is read back too.
add_dependencies(importer_front_porttests importhost ingestor mc_dec_avc mc_dec_aac exporthost
  egressor)
target_link_libraries(importer_front_porttests PRIVATE testing_support)
target_compile_definitions(importer_front_porttests PRIVATE
  KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs"
  KELIX_INGESTOR_MODULE="${CMAKE_BINARY_DIR}/install/ingestor.so"
  KELIX_IMPORTHOST="$<TARGET_FILE:importhost>"
  KELIX_EGRESSOR_MODULE="${CMAKE_BINARY_DIR}/install/egressor.so"
  KELIX_EXPORTHOST="$<TARGET_FILE:exporthost>")
# Its "H264_AAC" file is written by the installed "braidop" and "stampgen"
# through the job sink with the pass-through test encoders, and read back by
# the MXF media parser node too.
add_dependencies(importer_front_porttests braidop stampgen kelix_test_encoders)
target_link_libraries(importer_front_porttests PRIVATE importer_parsers jobengine
  framework_media framework_transport framework_core)
target_compile_definitions(importer_front_porttests PRIVATE
  KELIX_PLUGIN_FOLDER="${KELIX_PLUGIN_FOLDER}"
  KELIX_TEST_PLUGINS_DIR="${KELIX_TEST_PLUGINS_DIR}")

# ffmpeg-made MXF files over qndci: their decoded size, their start timecode,
# and the demo's frame table (scripts/demo-import --frame-table).
target_sources(importer_front_porttests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/importhost_qndci_mxf_porttest.cpp)

# The fragmented-MP4 sound tests read back an HLS-MP4 export of the installed exporter.
if(TARGET importer_front_peertests)
  add_dependencies(importer_front_peertests exporthost egressor)
  target_compile_definitions(importer_front_peertests PRIVATE
    KELIX_EXPORTHOST="$<TARGET_FILE:exporthost>")
endif()
