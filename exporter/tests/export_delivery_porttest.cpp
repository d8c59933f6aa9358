// An MXF export delivered to the media-server stand-in.
#include <gtest/gtest.h>

#include <string>

#include "exporter/tests/export_host_run.h"
#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/unused_port.h"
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

namespace {

struct Delivery {
    int status = -1;
    std::string out;
};

// An MXF export through the installed modules to a media server at
// `server` ("host:port") into `folder`.
Delivery DeliverTo(const std::string& server, const std::string& folder) {
    Delivery run;
    run.status = kelix_test::RunCommand(
        std::string(EXPORTHOST_PROGRAM) +
            " --format 0 --size 320x180 --rate 25/1 --length 50 --set ZELRDDScaleFactor=0 "
            "--set ZELRDDEnableServer=1 --set ZELRDDServerAddress=" +
            server + " --set ZELRDDServerFolder=" + folder + " --export /o/take.mxf",
        &run.out, true);
    return run;
}

// Each way a delivery fails is shown with its own text, the server's own
// reason included where it gave one, and the export ends with a failure.
TEST(ExportDelivery, AFailedDeliveryNamesItsCause) {
    struct Case {
        const char* what;
        std::string reply;   // the stand-in's answer to a command, or ""
        std::string server;  // "" for the stand-in
        std::string folder;
        std::string shown;
    };
    const std::string unused = "127.0.0.1:" + std::to_string(transporttest::UnusedPort());
    const Case cases[] = {
        {"refused servicepoint", "create_servicepoint_blip=n \"volume news is full\"", "", "news",
         "Socket: open failed: the media server refused the servicepoint: volume news is full"},
        {"refused datapoint", "create_datapoint_blip=n \"too many sessions\"", "", "news",
         "Socket: open failed: the media server refused the datapoint: too many sessions"},
        {"nothing listening", "", unused, "news",
         "Socket: connection refused: nothing listens at media server " + unused},
        {"unknown host", "", "nonexistent.invalid", "news",
         "Socket: host not found: media server nonexistent.invalid"},
        {"missing folder", "", "", "missing",
         "Socket: send failed: the media server closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::FakeMediaServer server;
        qxtest::FakeOptions options;
        if (!c.reply.empty()) options.Reply(c.reply);
        ASSERT_TRUE(server.Start(options)) << server.Error();
        server.MakeFolder("news");
        const Delivery run = DeliverTo(
            c.server.empty() ? "127.0.0.1:" + std::to_string(server.Port()) : c.server, c.folder);
        EXPECT_EQ(run.status, 3) << run.out;
        EXPECT_NE(run.out.find("error event 3: [ZEL Exporter Error] " + c.shown + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Socket: open failed\n"), std::string::npos) << run.out;
    }
}

}  // namespace
