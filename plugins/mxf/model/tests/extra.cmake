# The timecode checks compare with libavutil; the e2e tests run ffmpeg,
# ffprobe and mediainfo and share the test-only OP1a writer.
kelix_test_link(mxf_model PkgConfig::LIBAV testing_support)
if(TARGET mxf_model_e2etests)
  target_sources(mxf_model_e2etests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/op1a_writer.cpp)
endif()
