/*
 * Exports generated H.264 and AAC through the job sink to a local file, then checks that file
 * against the H.264 input.
 */
#include <gtest/gtest.h>

#include "plugins/mxf/mux/tests/sink_export.h"

namespace {

using namespace muxtest;

TEST(MxfSinkExport, AFileWrittenThroughTheJobSinkReadsBackAsTheInput) {
    SinkMedia media;
    ASSERT_TRUE(media.Make());
    const std::string path = media.folder.Join("out.mxf");
    ASSERT_EQ(ExportThroughSink(media.essence, "file://" + path, false), 0);
    ExpectH264AacFile(path, media.h264);
}

}  // namespace
