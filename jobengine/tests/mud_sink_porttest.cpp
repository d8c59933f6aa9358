/*
 * Exports one input twice with the same host number, first to a file and then to a fake media
 * server, and expects the server to have stored exactly the file's bytes. The first run is the
 * reference for the second.
 */
#include <gtest/gtest.h>

#include "jobengine/tests/sink_run.h"
#include "testing/peers/fake_media_server.h"

namespace {

using namespace sinkrun;

TEST(SinkToMediaServer, TheExportersSinkDeliversThroughSocket70TheBytesOfTheFileRun) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("f");
    kelix_test::TempFolder folder;
    Input input;
    ASSERT_TRUE(MakeInput(folder, &input));
    LoadTestPlugins();

    const std::string file = folder.Join("clip.h264");
    RunExport(input, ("file://" + file).c_str(), 65550, false, folder.Join("file.jsonl"));
    RunExport(input, server.Url("f/clip", "mediatype=MXF+AVC+AAC").c_str(), 65550, true,
              folder.Join("server.jsonl"));

    const std::string stored = server.ReadFile("f/clip");
    // Sizes are compared first because a mismatch prints two numbers, while the byte comparison
    // only prints false.
    EXPECT_EQ(stored.size(), input.stream.size());
    EXPECT_TRUE(stored == kelix_test::ReadFile(file));
    CheckRecord(input, folder.Join("server.jsonl"));
    KelixDLL::ModulePluginList()->UnloadAll();
}

}  // namespace
