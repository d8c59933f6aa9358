// What the FTP client tells its caller when a server or the network refuses:
// the wrapper's result names the cause where the socket learned it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/ftp_socket.h"
#include "framework/transport/socket_wrapper.h"
#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/ftp_fake_server.h"
#include "framework/transport/tests/unused_port.h"

using ftp_test::FakeFtpConfig;
using ftp_test::FakeFtpServer;
using FtpSender = SOCKETWRAPPER<QXLibrary::FTPSOCKET_SEND>;

namespace {

std::string Url(std::uint16_t port, const std::string& path,
                const std::string& host = "127.0.0.1") {
    return "ftp://tester:secret@" + host + ":" + std::to_string(port) + "/" + path;
}

TEST(FtpFailureCause, RefusalsOfTheServerNameTheirCause) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> replies;
        std::string path;
        std::int32_t open;
    };
    const Case cases[] = {
        {"password refused",
         {{"PASS", "530 Login incorrect.\r\n"}},
         "f",
         KelixResult::kSocketLoginRefused},
        {"user refused",
         {{"USER", "530 Not logged in.\r\n"}},
         "f",
         KelixResult::kSocketLoginRefused},
        {"STOR refused",
         {{"STOR", "553 Could not create file.\r\n"}},
         "f",
         KelixResult::kSocketPermissionDenied},
        {"STOR without room",
         {{"STOR", "452 Insufficient storage space.\r\n"}},
         "f",
         KelixResult::kSocketDiskFull},
        {"folder not made",
         {{"CWD", "550 No such directory.\r\n"}, {"MKD", "550 Permission denied.\r\n"}},
         "a/f",
         KelixResult::kSocketPermissionDenied},
        // A missing folder the socket may not make names no cause of its own.
        {"folder missing",
         {{"CWD", "550 No such directory.\r\n"}},
         "a/f?createmissingdirs=no",
         KelixResult::kSocketOpenFailed},
        {"type refused",
         {{"TYPE", "504 Not implemented.\r\n"}},
         "f",
         KelixResult::kSocketOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFtpConfig config;
        config.replaceReply = c.replies;
        FakeFtpServer server(config);
        FtpSender ftp;
        EXPECT_EQ(ftp.Open(Url(server.Port(), c.path).c_str()), c.open);
        // The next transfer of the same socket starts without the old cause.
        FakeFtpServer good;
        ASSERT_EQ(ftp.Open(Url(good.Port(), "g").c_str()), KelixResult::kOk);
        std::uint64_t sent = 0;
        EXPECT_EQ(ftp.Send("abc", 3, &sent), KelixResult::kOk);
        EXPECT_EQ(ftp.Close(), KelixResult::kOk);
    }
}

TEST(FtpFailureCause, AFullDiskReportedAtTheEndOfTheTransferNamesItAtClose) {
    FakeFtpConfig config;
    config.storFinal = "552 Exceeded storage allocation.\r\n";
    FakeFtpServer server(config);
    FtpSender ftp;
    ASSERT_EQ(ftp.Open(Url(server.Port(), "f").c_str()), KelixResult::kOk);
    std::uint64_t sent = 0;
    EXPECT_EQ(ftp.Send("abc", 3, &sent), KelixResult::kOk);
    EXPECT_EQ(ftp.Close(), KelixResult::kSocketDiskFull);
    // Any other unconfirmed transfer is a plain close failure.
    FakeFtpConfig aborted;
    aborted.storFinal = "426 Connection closed; transfer aborted.\r\n";
    FakeFtpServer other(aborted);
    ASSERT_EQ(ftp.Open(Url(other.Port(), "f").c_str()), KelixResult::kOk);
    EXPECT_EQ(ftp.Close(), KelixResult::kSocketCloseFailed);
}

TEST(FtpFailureCause, NetworkFailuresNameTheirCause) {
    FtpSender ftp;
    EXPECT_EQ(ftp.Open(Url(transporttest::UnusedPort(), "f").c_str()),
              KelixResult::kSocketConnectionRefused);
    EXPECT_EQ(ftp.Open(Url(21, "f", "nonexistent.invalid").c_str()),
              KelixResult::kSocketHostNotFound);
    // A URL the socket cannot take names nothing.
    EXPECT_EQ(ftp.Open("ftp://127.0.0.1"), KelixResult::kSocketOpenFailed);
}

}  // namespace
