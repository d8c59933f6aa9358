/*
 * Sends the same export to a fake media server's URL and checks the copy the server stored.
 */
#include <gtest/gtest.h>

#include "plugins/mxf/mux/tests/sink_export.h"
#include "testing/peers/fake_media_server.h"

namespace {

using namespace muxtest;

TEST(MxfSinkExport, TheMediaServerStoresAFileThatReadsBackAsTheInput) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("f");
    SinkMedia media;
    ASSERT_TRUE(media.Make());
    ASSERT_EQ(ExportThroughSink(media.essence, server.Url("f/clip", "mediatype=MXF+AVC+AAC"), true),
              0);
    const std::string stored = server.ReadFile("f/clip");
    ASSERT_FALSE(stored.empty());
    // The checks take a path, so the stored bytes go into the media's temporary folder, which
    // lasts until the test ends.
    const std::string path = media.folder.WriteFile("stored.mxf", stored);
    ExpectH264AacFile(path, media.h264);
}

}  // namespace
