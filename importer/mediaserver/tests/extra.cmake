# The playback socket against the media-server stand-in.
kelix_port_tests(importer_mediaserver peer qx_server_socket_porttest.cpp
  server_stream_source_porttest.cpp)
kelix_test_link(importer_mediaserver testing_peers)

# The media-server source under a whole decode pipeline loads the codec library
# stand-ins from the build's codecs folder.
if(TARGET importer_mediaserver_porttests)
  target_sources(importer_mediaserver_porttests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/server_decode_porttest.cpp)
  add_dependencies(importer_mediaserver_porttests mc_dec_avc mc_dec_aac)
  target_compile_definitions(importer_mediaserver_porttests PRIVATE
    KELIX_CODEC_FOLDER_U=u"${CMAKE_BINARY_DIR}/codecs")
endif()
