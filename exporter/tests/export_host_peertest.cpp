// exporthost through the installation (build/install: egressor and its
// plug-in folder): options that take effect whatever their order, and
// exports that fail showing the user what went wrong, not only that the
// output could not be opened. Deliveries go to pyftpdlib (FTP and FTPS) on
// loopback, to a port nobody listens on and to a host that does not exist;
// files go to a folder the exporter may not write and onto a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/unused_port.h"
#include "testing/peers/peer_process.h"
#include "testing/support/small_disk.h"
#include "testing/support/test_support.h"

namespace {

constexpr int kFrames = 50;

struct HostRun {
    int status = -1;
    std::string out;
};

// An HLS-MP4 export of a small sequence; `prefix` goes before the program.
HostRun Export(const std::string& args, const std::string& prefix = "") {
    HostRun run;
    run.status = kelix_test::RunCommand(
        prefix + " " + EXPORTHOST_PROGRAM + " --size 320x180 --rate 25/1 --length " +
            std::to_string(kFrames) + " --set ZELRDDScaleFactor=0 --format 1 " + args,
        &run.out, true);
    return run;
}

// The export ended with the failure shown as `text`, and not with the
// generic text that names no cause.
void ExpectShown(const HostRun& run, const std::string& text) {
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("error event 3: [ZEL Exporter Error] " + text + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("failed to open output URL"), std::string::npos) << run.out;
}

std::string FtpDelivery(const std::string& server, const std::string& user,
                        const std::string& password, bool tls) {
    return std::string(" --set ZELMp4FtpEnable=1 --set ZELMp4FtpsEnable=") + (tls ? "1" : "0") +
           " --set ZELMp4FtpUser=" + user + " --set ZELMp4FtpPswd=" + password +
           " --set ZELMp4FTPServerAddress=" + server +
           " --set ZELMp4FTPServerFolder=hls --export /exports/clip.m3u8";
}

int VideoPackets(const std::string& playlist) {
    const std::string count = kelix_test::CommandOutput(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 " +
        kelix_test::Quote(playlist));
    return std::atoi(count.c_str());
}

TEST(ExportHost, LengthAndRateTakeEffectInEitherOrder) {
    for (const char* order : {"--length 250 --rate 25/1", "--rate 25/1 --length 250"}) {
        SCOPED_TRACE(order);
        kelix_test::TempFolder folder("export_host_order");
        std::string out;
        const int status = kelix_test::RunCommand(
            std::string(EXPORTHOST_PROGRAM) + " --size 320x180 " + order +
                " --timecode 25 --set ZELRDDScaleFactor=0 --format 1 --export " +
                folder.Join("clip.m3u8"),
            &out, true);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("export frames 250 "), std::string::npos) << out;
        EXPECT_EQ(VideoPackets(folder.Join("clip.m3u8")), 250);
        // The start timecode is counted in the sequence's frames too.
        EXPECT_EQ(
            kelix_test::CommandOutput("xmllint --xpath 'string(//@timecodestart)' " +
                                      kelix_test::Quote(folder.Join("clip_metadata_complete.xml"))),
            "00:00:01:00\n");
    }
}

TEST(ExportHost, DeliveryFailuresNameTheirCause) {
    auto ftp = testpeers::Peer::Start("ftp");
    ASSERT_TRUE(ftp) << testpeers::Peer::LastError();
    auto ftps = testpeers::Peer::Start("ftps");
    ASSERT_TRUE(ftps) << testpeers::Peer::LastError();
    const std::string trust = "KELIX_TLS_CA_FILE=" + kelix_test::Quote(ftps->Get("ca"));
    struct Case {
        const char* what;
        std::string args;
        std::string prefix;
        const char* shown;
    };
    const Case cases[] = {
        {"wrong FTP password",
         FtpDelivery("127.0.0.1:" + ftp->Get("port"), ftp->Get("user"), "wrong", false), "",
         "Socket: login refused"},
        {"wrong FTPS password",
         FtpDelivery("127.0.0.1:" + ftps->Get("port"), ftps->Get("user"), "wrong", true), trust,
         "Socket: login refused"},
        {"FTP port without a server",
         FtpDelivery("127.0.0.1:" + std::to_string(transporttest::UnusedPort()), "tester", "secret",
                     false),
         "", "Socket: connection refused"},
        {"FTPS port without a server",
         FtpDelivery("127.0.0.1:" + std::to_string(transporttest::UnusedPort()), "tester", "secret",
                     true),
         trust, "Socket: connection refused"},
        {"FTP host that does not exist",
         FtpDelivery("nonexistent.invalid", "tester", "secret", false), "",
         "Socket: host not found"},
        {"FTPS host that does not exist",
         FtpDelivery("nonexistent.invalid", "tester", "secret", true), trust,
         "Socket: host not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostRun run = Export(c.args, c.prefix);
        ExpectShown(run, c.shown);
        // The password is never shown.
        EXPECT_EQ(run.out.find("wrong"), std::string::npos) << run.out;
    }
    // The right password still delivers.
    const HostRun good = Export(FtpDelivery("127.0.0.1:" + ftp->Get("port"), ftp->Get("user"),
                                            ftp->Get("password"), false));
    EXPECT_EQ(good.status, 0) << good.out;
}

TEST(ExportHost, AFolderWithoutWritePermissionIsNamed) {
    // The tests run as root, who may write anywhere: the export runs without
    // the capabilities that override file permissions.
    ASSERT_EQ(kelix_test::RunCommand("command -v setpriv"), 0)
        << "setpriv (util-linux) is needed to drop the root's file-permission override";
    kelix_test::TempFolder folder("export_host_readonly");
    const std::string locked = folder.Join("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const HostRun run =
        Export("--export " + locked + "/clip.m3u8",
               "setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-all");
    // The first file the export makes is its lock: the folder is named, with why.
    ExpectShown(run, "Socket: permission denied: " + locked +
                         " (owned by root): no file can be made in this folder (Permission "
                         "denied), and an output's lock file (clip.m3u8.lock) and its new files "
                         "are made there");
}

TEST(ExportHost, AFullDiskIsNamed) {
    // The files land on a disk with room for a few pages only.
    kelix_test::TempFolder folder("export_host_full");
    kelix_test::SmallDisk disk(folder.Path(), "16k");
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << disk.Error();
    const HostRun run = Export("--export " + folder.Join("clip.m3u8"));
    EXPECT_EQ(run.status, 3) << run.out;
    // The file that did not fit, and the system's cause.
    const std::string shown = "error event 3: [ZEL Exporter Error] Socket: disk full: ";
    const std::size_t at = run.out.find(shown + folder.Join("clip"));
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.find('\n', at) - 25, 25), ": No space left on device")
        << run.out;
}

}  // namespace
