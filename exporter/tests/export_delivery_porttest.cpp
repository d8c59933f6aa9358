// An MXF export delivered to the media-server stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
// `server` ("host:port") into `folder`; `environment` ("NAME=VALUE ...")
// goes before the program.
Delivery DeliverTo(const std::string& server, const std::string& folder,
                   const std::string& environment = "", int frames = 50) {
    Delivery run;
    run.status = kelix_test::RunCommand(
        environment + (environment.empty() ? "" : " ") + std::string(EXPORTHOST_PROGRAM) +
            " --format 0 --size 320x180 --rate 25/1 --length " + std::to_string(frames) +
            " --set ZELRDDScaleFactor=0 "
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

// The media server confirms the file when it answers close; an export whose
// close it refuses, or whose control connection it closes or leaves silent
// before that, fails with the cause, as does one whose start it refuses or
// whose data port never greets, or whose address cannot be reached. The
// waits for a silent server are cut to two seconds (KELIX_QNDCI_TIMEOUT), so
// each case ends in a few seconds.
TEST(ExportDelivery, AnUnfinishedDeliveryFailsWithItsCause) {
    struct Case {
        const char* what;
        qxtest::FakeOptions options;
        std::string server;  // "{port}": the stand-in's RPC port; "": the stand-in
        std::string shown;   // "{data}": the stand-in's data port address
    };
    const std::string closeFailed = "Socket: close failed: ";
    const std::string openFailed = "Socket: open failed: ";
    const std::vector<Case> cases = {
        {"close refused", qxtest::FakeOptions().Reply("close=n \"could not finalise\""), "",
         closeFailed + "the media server refused to close the file: could not finalise"},
        {"control closed at close", qxtest::FakeOptions().HangUpAt("close"), "",
         closeFailed + "the media server closed the control connection before confirming the file"},
        {"control silent at close", qxtest::FakeOptions().FallSilentAt("close"), "",
         closeFailed + "no answer to close within 2 s"},
        {"start refused", qxtest::FakeOptions().Reply("start=n \"recorder busy\""), "",
         openFailed + "the media server refused to start the datapoint: recorder busy"},
        {"data port silent", qxtest::FakeOptions().Greeting("silent"), "",
         openFailed + "the media server's data port {data} did not answer within 2 s"},
        {"control closed at once", qxtest::FakeOptions().HangUpAt("connect"), "",
         openFailed +
             "the media server closed the control connection before answering the servicepoint "
             "request"},
        {"control silent", qxtest::FakeOptions().FallSilentAt("create_servicepoint_blip"), "",
         openFailed + "no answer to the servicepoint request within 2 s"},
        {"IPv6 address", qxtest::FakeOptions(), "[::1]:{port}",
         openFailed +
             "the media server address [::1] is an IPv6 address; the media server is reached "
             "over IPv4 only: give its IPv4 address or host name"},
        {"port 0", qxtest::FakeOptions(), "127.0.0.1:0",
         openFailed + "the media server port 0 is not a port from 1 to 65535"},
    };
    auto put = [](std::string text, const std::string& name, const std::string& value) {
        const std::size_t at = text.find(name);
        if (at != std::string::npos) text.replace(at, name.size(), value);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start(c.options)) << server.Error();
        server.MakeFolder("news");
        const std::string address = c.server.empty() ? "127.0.0.1:{port}" : c.server;
        const Delivery run = DeliverTo(put(address, "{port}", std::to_string(server.Port())),
                                       "news", server.Environment() + " KELIX_QNDCI_TIMEOUT=2", 10);
        const std::string shown =
            put(c.shown, "{data}", "127.0.0.1:" + std::to_string(server.DataPort()));
        EXPECT_EQ(run.status, 3) << run.out;
        EXPECT_NE(run.out.find("error event 3: [ZEL Exporter Error] " + shown + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("exporthost: the export failed: " + shown), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("export: 0x00000000"), std::string::npos) << run.out;
    }
}

}  // namespace
