// An MXF export delivered to the media-server stand-in.
#include <gtest/gtest.h>

#include <string>

#include "exporter/tests/export_host_run.h"
#include "testing/peers/fake_media_server.h"

namespace {

using exporttest::Field;
using exporttest::HostRun;
using exporttest::RunHost;

TEST(ExportDelivery, TheMediaServerStoresWhatTheMultiplexerWrote) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    kelix_test::TempFolder folder("export_delivery");
    const std::string copy = folder.Join("written.bin");
    const HostRun run =
        RunHost(folder,
                "--format 0 --size 640x360 --rate 25/1 --length 10 --set ZELRDDScaleFactor=0 "
                "--set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
                    std::to_string(server.Port()) + " --set ZELRDDServerFolder=news --export " +
                    kelix_test::Quote("D:\\exports\\clip.mxf"),
                "KELIX_TEST_MUX_COPY=" + copy);
    ASSERT_EQ(run.Result(), "0x00000000") << run.out;
    ASSERT_FALSE(run.record.empty());
    // The MXF format hands the URL to the sink, not to the multiplexer.
    EXPECT_EQ(Field(run.record.front(), "outputUrl"), "");
    const std::string written = kelix_test::ReadFile(copy);
    EXPECT_EQ(written.size(), 10u * 640 * 360 * 3 / 2);
    const std::string stored = server.ReadFile("news/clip");
    EXPECT_EQ(stored.size(), written.size());
    EXPECT_TRUE(stored == written);
    EXPECT_TRUE(server.WaitForLog("DATA-EOF"));
    bool mxf = false;
    std::string log;
    for (const std::string& line : server.Log()) {
        mxf |= line.rfind("FORMAT MXF+AVC+AAC", 0) == 0;
        log += line + "\n";
    }
    EXPECT_TRUE(mxf) << "the stand-in did not take the MXF format:\n" << log;
}

}  // namespace

namespace {

// With the installed modules (the H.264 and AAC encoders, the timecode and
// extra-data encoders and the MXF multiplexer) the delivered file is an MXF
// file that ffprobe reads back.
TEST(ExportDelivery, TheInstalledModulesDeliverAnMxfFileFfprobeReads) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    std::string out;
    const int status = kelix_test::RunCommand(
        std::string(EXPORTHOST_PROGRAM) +
            " --format 0 --size 640x360 --rate 25/1 --length 50 --timecode 90000 "
            "--set ZELRDDScaleFactor=0 --set ZELRDDEnableServer=1 "
            "--set ZELRDDServerAddress=127.0.0.1:" +
            std::to_string(server.Port()) + " --set ZELRDDServerFolder=news --export /o/take.mxf",
        &out, true);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("export: 0x00000000"), std::string::npos) << out;
    kelix_test::TempFolder folder("export_installed");
    const std::string file = folder.WriteFile("take.mxf", server.ReadFile("news/take"));
    const std::string probe = kelix_test::CommandOutput(
        "ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,channels:"
        "format=format_name,duration:format_tags=timecode -of flat " +
        file);
    for (const char* want :
         {"format.format_name=\"mxf\"", "codec_name=\"h264\"", "width=640", "height=360",
          "r_frame_rate=\"25/1\"", "codec_name=\"aac\"", "channels=2",
          "format.duration=\"2.000000\"", "format.tags.timecode=\"01:00:00:00\""})
        EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
}

}  // namespace
