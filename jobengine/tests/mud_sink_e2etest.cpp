/*
 * Runs an H.264 input through the loaded plug-ins into a file and judges the result by its bytes,
 * by ffprobe's frame count and by ffmpeg's per-frame hashes, then checks the record written beside
 * it. A second run passes no URL and has to give the same bytes. Both tools must be callable from
 * the shell.
 */
#include <gtest/gtest.h>

#include "jobengine/tests/sink_run.h"

namespace {

using namespace sinkrun;

// Hashes each decoded frame. A failed command is only noted and its output still returned, so the
// caller checks for empty text before comparing: two failed runs would otherwise look equal.
std::string FrameMd5(const std::string& path) {
    std::string out;
    EXPECT_EQ(
        kelix_test::RunCommand(
            "ffmpeg -hide_banner -v error -i " + kelix_test::Quote(path) + " -f framemd5 -", &out),
        0);
    return out;
}

TEST(SinkEndToEnd, AFileRunThroughThePlugInsWritesTheStreamUnchangedAndRecordsEverySample) {
    kelix_test::TempFolder folder;
    Input input;
    ASSERT_TRUE(MakeInput(folder, &input));
    LoadTestPlugins();
    const std::string out = folder.Join("out/clip.h264");
    RunExport(input, ("file://" + out).c_str(), 0, false, folder.Join("record.jsonl"));

    EXPECT_TRUE(kelix_test::ReadFile(out) == input.stream);
    std::string frames;
    ASSERT_EQ(kelix_test::RunCommand("ffprobe -v error -count_frames -select_streams v:0 "
                                     "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                         kelix_test::Quote(out),
                                     &frames),
              0);
    // ffprobe ends its line with a newline, which belongs to the expected text.
    EXPECT_EQ(frames, "250\n");
    std::string written = FrameMd5(out);
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written, FrameMd5(folder.Join("in.h264")));
    CheckRecord(input, folder.Join("record.jsonl"));

    // Without a URL the sink has no socket and the multiplexer opens its own
    // output through the host's list.
    const std::string own = folder.Join("own/clip.h264");
    RunExport(input, nullptr, 0, false, folder.Join("own.jsonl"), ("file://" + own).c_str());
    EXPECT_TRUE(kelix_test::ReadFile(own) == input.stream);
    CheckRecord(input, folder.Join("own.jsonl"));
    KelixDLL::ModulePluginList()->UnloadAll();
}

}  // namespace
