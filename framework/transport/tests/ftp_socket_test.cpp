#include "framework/transport/ftp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/result_codes.h"
#include "framework/transport/socket_wrapper.h"
#include "framework/transport/tests/ftp_fake_server.h"

using ftp_test::FakeFtpConfig;
using ftp_test::FakeFtpServer;
using QXLibrary::FTPSOCKET_RECV;
using QXLibrary::FTPSOCKET_SEND;
using Lines = std::vector<std::string>;

namespace {

std::string Url(const FakeFtpServer& server, const std::string& path,
                const std::string& host = "127.0.0.1") {
    return "ftp://tester:secret@" + host + ":" + std::to_string(server.Port()) + "/" + path;
}

std::string Pattern(std::size_t size) {
    std::string bytes(size, 0);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
}

bool SendAll(QXLibrary::FTPSOCKET& ftp, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        std::int32_t n = ftp.Send(bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads to the end; false when a receive fails.
bool ReceiveAll(QXLibrary::FTPSOCKET& ftp, std::string* bytes) {
    char buffer[7000];
    for (;;) {
        std::int32_t n = ftp.Recv(buffer, sizeof(buffer));
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(FtpOptions, OptionsAndTheirDefaults) {
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Parse(
        "ftp://h/"
        "f?commandtimeout=5&datatimeout=7&peektimeout=2&ftpmode=active&createmissingdirs=no"));
    EXPECT_EQ(ftp.CommandTimeoutMs(), 5000);
    EXPECT_EQ(ftp.DataTimeoutMs(), 7000);
    EXPECT_EQ(ftp.PeekTimeoutMs(), 2000);
    EXPECT_TRUE(ftp.IsActiveMode());
    EXPECT_FALSE(ftp.CreatesMissingDirectories());
    EXPECT_FALSE(ftp.TrustsPassiveAddress());
    EXPECT_TRUE(ftp.Parse("ftp://h/f?trustpasvaddress=yes"));
    EXPECT_TRUE(ftp.TrustsPassiveAddress());
    EXPECT_TRUE(ftp.Parse("ftp://h/f?commandtimeout=2147483"));
    EXPECT_FALSE(ftp.TrustsPassiveAddress());
    EXPECT_EQ(ftp.CommandTimeoutMs(), 2147483000);
    // Every URL starts from the defaults.
    EXPECT_FALSE(ftp.IsActiveMode());
    EXPECT_TRUE(ftp.CreatesMissingDirectories());
    EXPECT_TRUE(ftp.Close());
    EXPECT_EQ(ftp.CommandTimeoutMs(), 10000);
    EXPECT_EQ(ftp.DataTimeoutMs(), 86400000);

    const char* invalid[] = {
        "ftp://h/f?commandtimeout=0",
        "ftp://h/f?commandtimeout=5s",
        "ftp://h/f?commandtimeout=",
        "ftp://h/f?commandtimeout",
        "ftp://h/f?datatimeout=2147484",
        "ftp://h/f?ftpmode=extended",
        "ftp://h/f?FTPMODE=active",
        "ftp://h/f?createmissingdirs=maybe",
        "ftp://h/f?trustpasvaddress=1",
        "ftp://h/f?unknown=1",
        "ftp://h",
        "ftp://us%0Aer@h/f",
        "ftp://u:p%0d%0aDELE%20x@h/f",
        "ftp://u:p%00@h/f",
        "ftp://h%0d/f",
        "ftp://u:%zz@h/f",
        "http://h/f",
    };
    for (const char* url : invalid) EXPECT_FALSE(ftp.Parse(url)) << url;
    FTPSOCKET_RECV reader;
    EXPECT_FALSE(reader.Parse("ftp://h/f?createmissingdirs=no"));
    EXPECT_TRUE(reader.Parse("ftp://h/f?ftpmode=passive"));
    EXPECT_TRUE(reader.CreatesMissingDirectories());
}

TEST(FtpSocket, UploadSendsTheCommandsInOrderAndQuitsAtClose) {
    FakeFtpServer server;
    server.AddDir("a");
    server.AddDir("a/b");
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "a/b/c.mxf").c_str()));
    EXPECT_TRUE(ftp.IsOpen());
    EXPECT_FALSE(ftp.Open(Url(server, "a/b/c.mxf").c_str()));  // open already
    const std::string bytes = Pattern(300000);
    ASSERT_TRUE(SendAll(ftp, bytes));
    char byte;
    EXPECT_EQ(ftp.Recv(&byte, 1), -1);  // a writing socket does not read
    EXPECT_TRUE(ftp.Close());
    EXPECT_FALSE(ftp.IsOpen());
    server.WaitForSessions(1);
    EXPECT_TRUE(server.File("a/b/c.mxf") == bytes);
    EXPECT_EQ(server.Commands(), (Lines{"USER tester", "PASS secret", "CWD a", "CWD b", "TYPE I",
                                        "PASV", "STOR c.mxf", "QUIT"}));
}

TEST(FtpSocket, DownloadReadsTheWholeFile) {
    FakeFtpServer server;
    server.AddDir("media");
    const std::string bytes = Pattern(1000000);
    server.PutFile("media/clip.mxf", bytes);
    FTPSOCKET_RECV ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "media/clip.mxf").c_str()));
    EXPECT_EQ(ftp.Send("x", 1), -1);
    std::string got;
    ASSERT_TRUE(ReceiveAll(ftp, &got));
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(ftp.Close());
    server.WaitForSessions(1);
    EXPECT_EQ(server.Commands(), (Lines{"USER tester", "PASS secret", "CWD media", "TYPE I", "PASV",
                                        "RETR clip.mxf", "QUIT"}));
}

TEST(FtpSocket, AWritingSocketMakesMissingFoldersUnlessTold) {
    FakeFtpServer server;
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "new/f.bin").c_str()));
    ASSERT_TRUE(SendAll(ftp, "data"));
    EXPECT_TRUE(ftp.Close());
    EXPECT_TRUE(server.HasDir("new"));
    EXPECT_FALSE(ftp.Open(Url(server, "other/f.bin?createmissingdirs=no").c_str()));
    server.WaitForSessions(2);
    EXPECT_EQ(server.Commands(), (Lines{"USER tester", "PASS secret", "CWD new", "MKD new",
                                        "CWD new", "TYPE I", "PASV", "STOR f.bin", "QUIT",
                                        "USER tester", "PASS secret", "CWD other", "CWD other"}));
}

TEST(FtpSocket, AReadingSocketNeverMakesFolders) {
    FakeFtpServer server;
    FTPSOCKET_RECV ftp;
    EXPECT_FALSE(ftp.Open(Url(server, "missing/f.bin").c_str()));
    server.WaitForSessions(1);
    EXPECT_EQ(server.Commands(),
              (Lines{"USER tester", "PASS secret", "CWD missing", "CWD missing"}));
    EXPECT_FALSE(server.HasDir("missing"));
}

TEST(FtpSocket, TypeSuffixAndEscapes) {
    FakeFtpServer server;
    server.AddDir("a/b");  // one folder whose name holds a slash
    server.PutFile("a/b/x y.txt", "text");
    FTPSOCKET_RECV ftp;
    const std::string base = "ftp://te%73ter:se%63ret@127.0.0.1:" + std::to_string(server.Port());
    ASSERT_TRUE(ftp.Open((base + "/a%2Fb/x%20y.txt;type=a").c_str()));
    std::string got;
    ASSERT_TRUE(ReceiveAll(ftp, &got));
    EXPECT_EQ(got, "text");
    EXPECT_TRUE(ftp.Close());
    EXPECT_FALSE(ftp.Open((base + "/a%2Fb/x%20y.txt;type=x").c_str()));
    server.WaitForSessions(2);
    EXPECT_EQ(server.Commands(),
              (Lines{"USER tester", "PASS secret", "CWD a/b", "TYPE A", "PASV", "RETR x y.txt",
                     "QUIT", "USER tester", "PASS secret", "CWD a/b"}));
}

TEST(FtpSocket, EscapedLineBreaksInThePathSendNothingFurther) {
    FakeFtpServer server;
    FTPSOCKET_SEND ftp;
    EXPECT_FALSE(ftp.Open(Url(server, "a%0d%0aDELE%20victim/f").c_str()));
    EXPECT_FALSE(ftp.Open(Url(server, "f%0aDELE%20victim").c_str()));
    EXPECT_FALSE(ftp.Open(Url(server, "f%00.txt").c_str()));
    EXPECT_FALSE(ftp.Open(Url(server, "").c_str()));  // no file to name
    server.WaitForSessions(4);
    for (const std::string& line : server.Commands())
        EXPECT_EQ(line.find("DELE"), std::string::npos);
    EXPECT_EQ(server.Commands(),
              (Lines{"USER tester", "PASS secret", "USER tester", "PASS secret", "USER tester",
                     "PASS secret", "USER tester", "PASS secret"}));
    // An escaped line break in the user name stops the URL before any connection.
    EXPECT_FALSE(ftp.Open(
        ("ftp://a%0d%0aDELE%20x:p@127.0.0.1:" + std::to_string(server.Port()) + "/f").c_str()));
    EXPECT_EQ(server.Sessions(), 4);
}

TEST(FtpSocket, PassiveModeTriesTheUrlHostFirst) {
    FakeFtpConfig config;
    config.pasvAnnounce = "10.255.255.1";  // unreachable; never tried
    FakeFtpServer server(config);
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "f").c_str()));
    ASSERT_TRUE(SendAll(ftp, "payload"));
    EXPECT_TRUE(ftp.Close());
    EXPECT_EQ(server.File("f"), "payload");
}

// The announced address is used only when it is the control connection's
// peer, or when the URL trusts it: a server on 127.0.0.1 announcing 127.0.0.2
// (or one reached as 127.0.0.2 announcing 127.0.0.1) gets no data connection.
TEST(FtpSocket, PassiveModeUsesAnotherAnnouncedAddressOnlyWhenTrusted) {
    const struct {
        const char* controlHost;
        const char* dataAddress;
        const char* options;
        bool opens;
    } cases[] = {
        {"127.0.0.1", "127.0.0.2", "", false},
        {"127.0.0.1", "127.0.0.2", "?trustpasvaddress=no", false},
        {"127.0.0.1", "127.0.0.2", "?trustpasvaddress=yes", true},
        {"127.0.0.2", "127.0.0.1", "", false},
        {"127.0.0.2", "127.0.0.1", "?trustpasvaddress=true", true},
    };
    for (const auto& c : cases) {
        FakeFtpConfig config;
        config.controlOnAnyAddress = true;
        config.dataListenAddress = c.dataAddress;
        FakeFtpServer server(config);
        FTPSOCKET_SEND ftp;
        const std::string url = Url(server, "f", c.controlHost) + c.options;
        ASSERT_EQ(ftp.Open(url.c_str()), c.opens) << url;
        if (c.opens) {
            ASSERT_TRUE(SendAll(ftp, "payload"));
            EXPECT_TRUE(ftp.Close());
            EXPECT_EQ(server.File("f"), "payload") << url;
        } else {
            EXPECT_FALSE(server.HasFile("f")) << url;
            EXPECT_EQ(server.Commands().back(), "PASV") << url;
        }
    }
}

// A server that never reads the uploaded bytes: the data time-out bounds the
// send, which fails; without that bound, Close on another thread ends it.
TEST(FtpSocket, ASendTheServerNeverTakesFailsOrIsEndedByClose) {
    FakeFtpConfig config;
    config.storNeverReads = true;
    FakeFtpServer server(config);
    const std::string block(16 * 1024 * 1024, 'x');
    {
        FTPSOCKET_SEND ftp;
        ASSERT_TRUE(ftp.Open((Url(server, "f") + "?datatimeout=1&commandtimeout=1").c_str()));
        EXPECT_EQ(ftp.Send(block.data(), block.size()), -1);
        EXPECT_FALSE(ftp.Close());
    }
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Open((Url(server, "f") + "?commandtimeout=1").c_str()));
    std::int32_t result = 1;
    std::thread sender([&] { result = ftp.Send(block.data(), block.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ftp.Close());  // the transfer was cut, and the server does not confirm it
    sender.join();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(server.HasFile("f"));
}

TEST(FtpSocket, ActiveModeAnnouncesTheControlAddressAndAFreePort) {
    FakeFtpServer server;
    server.PutFile("f", Pattern(200000));
    FTPSOCKET_RECV ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "f?ftpmode=active").c_str()));
    std::string got;
    ASSERT_TRUE(ReceiveAll(ftp, &got));
    EXPECT_TRUE(got == Pattern(200000));
    EXPECT_TRUE(ftp.Close());
    server.WaitForSessions(1);
    const Lines commands = server.Commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[3].rfind("PORT 127,0,0,1,", 0), 0u) << commands[3];
    EXPECT_EQ(commands[4], "RETR f");
}

TEST(FtpSocket, ActiveModeTakesOnlyTheServersConnection) {
    FakeFtpConfig config;
    config.rogueSources = {"127.0.0.3"};
    FakeFtpServer server(config);
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "f?ftpmode=active").c_str()));
    ASSERT_TRUE(SendAll(ftp, "for the server"));
    EXPECT_TRUE(ftp.Close());
    EXPECT_EQ(server.File("f"), "for the server");
}

TEST(FtpSocket, ActiveModeGivesUpWhenOnlyAStrangerConnects) {
    FakeFtpConfig config;
    config.rogueSources = {"127.0.0.3"};
    config.connectFromPeer = false;
    FakeFtpServer server(config);
    server.PutFile("f", "secret bytes");
    FTPSOCKET_RECV ftp;
    EXPECT_FALSE(ftp.Open(Url(server, "f?ftpmode=active&peektimeout=1").c_str()));
    EXPECT_FALSE(ftp.IsOpen());
}

TEST(FtpSocket, AnEmptyFileIsAnEmptyReadInBothModes) {
    FakeFtpServer server;
    server.PutFile("empty", "");
    for (const char* options : {"", "?ftpmode=active"}) {
        FTPSOCKET_RECV ftp;
        ASSERT_TRUE(ftp.Open(Url(server, std::string("empty") + options).c_str())) << options;
        char buffer[16];
        EXPECT_EQ(ftp.Recv(buffer, sizeof(buffer)), 0) << options;
        EXPECT_EQ(ftp.Recv(buffer, sizeof(buffer)), 0) << options;
        EXPECT_TRUE(ftp.Close()) << options;
    }
}

TEST(FtpSocket, AFailedStoreFailsClose) {
    FakeFtpConfig config;
    config.storFinal = "451 Disk full.\r\n";
    FakeFtpServer server(config);
    FTPSOCKET_SEND ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "f").c_str()));
    ASSERT_TRUE(SendAll(ftp, Pattern(50000)));
    EXPECT_FALSE(ftp.Close());
    EXPECT_FALSE(ftp.IsOpen());
    // The socket is usable again.
    EXPECT_TRUE(ftp.Open(Url(server, "g").c_str()));
    EXPECT_FALSE(ftp.Close());
}

TEST(FtpSocket, ACutDownloadFailsClose) {
    FakeFtpConfig config;
    config.retrCutAfter = 1000;
    config.retrFinal = "426 Connection closed; transfer aborted.\r\n";
    FakeFtpServer server(config);
    server.PutFile("f", Pattern(100000));
    FTPSOCKET_RECV ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "f").c_str()));
    std::string got;
    ASSERT_TRUE(ReceiveAll(ftp, &got));
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_FALSE(ftp.Close());
}

TEST(FtpSocket, AReaderThatStopsEarlyClosesCleanly) {
    FakeFtpServer server;
    server.PutFile("f", Pattern(4000000));
    FTPSOCKET_RECV ftp;
    ASSERT_TRUE(ftp.Open(Url(server, "f").c_str()));
    char buffer[1000];
    EXPECT_GT(ftp.Recv(buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(ftp.Close());
}

TEST(FtpSocket, RefusedDownloads) {
    FakeFtpServer server;
    FTPSOCKET_RECV ftp;
    EXPECT_FALSE(ftp.Open(Url(server, "absent").c_str()));  // 550, no read-ahead
    FakeFtpConfig late;
    late.replaceReply["RETR"] = "150 Opening.\r\n550 Failed after all.\r\n";
    FakeFtpServer lateServer(late);
    lateServer.PutFile("f", "x");
    EXPECT_FALSE(ftp.Open(Url(lateServer, "f").c_str()));
    EXPECT_FALSE(ftp.IsOpen());
}

TEST(FtpSocket, ThroughTheSocketInterface) {
    FakeFtpConfig config;
    config.storFinal = "452 No room.\r\n";
    FakeFtpServer server(config);
    IKelixSocket* socket = SOCKETWRAPPER<FTPSOCKET_SEND>::Create();
    ASSERT_NE(socket, nullptr);
    socket->AddRef();
    EXPECT_TRUE(socket->Query(kSocketQueryFtp));
    EXPECT_TRUE(socket->Query(kSocketQuerySender));
    EXPECT_FALSE(socket->Query(kSocketQueryReceiver));
    EXPECT_EQ(socket->Open("ftp://127.0.0.1:1/f?ftpmode=bad"), KelixResult::kSocketOpenFailed);
    ASSERT_EQ(socket->Open(Url(server, "f").c_str()), KelixResult::kOk);
    std::uint64_t sent = 0;
    EXPECT_EQ(socket->Send("abc", 3, &sent), KelixResult::kOk);
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(socket->Seek(0), KelixResult::kSocketSeekFailed);
    // The server's 452 for the transfer names the cause.
    EXPECT_EQ(socket->Close(), KelixResult::kSocketDiskFull);
    socket->Release();
}

TEST(FtpSocket, EveryRefusedStepFailsOpenAndLeavesTheSocketUsable) {
    struct Case {
        const char* command;  // "" for the greeting
        const char* reply;
        Lines sent;  // what reached the server before the socket gave up
    } cases[] = {
        {"", "22 short\r\n", {"QUIT"}},
        {"USER", "530 Not you.\r\n", {"USER tester", "QUIT"}},
        {"PASS", "530 Wrong.\r\n", {"USER tester", "PASS secret", "QUIT"}},
        {"TYPE", "504 No such type.\r\n", {"USER tester", "PASS secret", "TYPE I", "QUIT"}},
        {"PASV", "502 No passive.\r\n", {"USER tester", "PASS secret", "TYPE I", "PASV", "QUIT"}},
        {"PASV", "227 Somewhere.\r\n", {"USER tester", "PASS secret", "TYPE I", "PASV", "QUIT"}},
        {"STOR",
         "553 Not allowed.\r\n",
         {"USER tester", "PASS secret", "TYPE I", "PASV", "STOR f", "QUIT"}},
    };
    for (const Case& c : cases) {
        FakeFtpConfig config;
        if (*c.command == 0)
            config.greeting = c.reply;
        else
            config.replaceReply[c.command] = c.reply;
        FakeFtpServer refusing(config);
        FTPSOCKET_SEND ftp;
        EXPECT_FALSE(ftp.Open(Url(refusing, "f").c_str())) << c.command << " " << c.reply;
        EXPECT_FALSE(ftp.IsOpen()) << c.command;
        refusing.WaitForSessions(1);
        Lines commands = refusing.Commands();
        // A well-behaved client may say goodbye; nothing else may follow the refusal.
        if (commands.empty() || commands.back() != "QUIT") commands.push_back("QUIT");
        EXPECT_EQ(commands, c.sent) << c.command << " " << c.reply;
        // The same object opens again once the server agrees.
        FakeFtpServer good;
        ASSERT_TRUE(ftp.Open(Url(good, "f").c_str())) << c.command;
        EXPECT_TRUE(SendAll(ftp, "data"));
        EXPECT_TRUE(ftp.Close());
        good.WaitForSessions(1);
        EXPECT_EQ(good.File("f"), "data");
    }
}

TEST(FtpSocket, HostAndPortTextsTheTcpSocketCannotTakeFailOpen) {
    FakeFtpServer server;
    const std::string port = std::to_string(server.Port());
    const std::string longHost(64, 'h');
    const std::string longPort = std::string(64 - port.size(), '0') + port;
    const std::string fits = std::string(63 - port.size(), '0') + port;
    FTPSOCKET_RECV ftp;
    EXPECT_FALSE(ftp.Open(("ftp://" + longHost + ":" + port + "/f").c_str()));
    EXPECT_FALSE(ftp.Open(("ftp://127.0.0.1:" + longPort + "/f").c_str()));
    EXPECT_FALSE(ftp.Open("ftp:///f"));  // no host
    EXPECT_FALSE(ftp.Open(nullptr));
    server.PutFile("f", "x");
    // 63 characters still fit.
    ASSERT_TRUE(ftp.Open(("ftp://tester:secret@127.0.0.1:" + fits + "/f").c_str()));
    std::string got;
    EXPECT_TRUE(ReceiveAll(ftp, &got));
    EXPECT_EQ(got, "x");
    EXPECT_TRUE(ftp.Close());
    server.WaitForSessions(1);
    EXPECT_EQ(server.Sessions(), 1);
}

}  // namespace
