// The libcurl sockets against real servers on 127.0.0.1 (nginx, pyftpdlib,
// vsftpd, sshd), opened by URL through a plug-in list. Every transfer is
// checked by hash: what was uploaded is on the server, what was downloaded
// equals the served file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "plugins/sockets/tests/curl_peer_test_support.h"

namespace {

using curl_test::CurlPeerTest;
using curl_test::Opened;
using curl_test::Sha256OfFile;
using kelix_test::PatternBytes;
using kelix_test::ReadWholeFile;
using kelix_test::TempFolder;
using kelix_test::WriteWholeFile;

TEST_F(CurlPeerTest, HttpHttpsAndHttp2Downloads) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    Settings(nginx->Get("ca"));
    std::string served = nginx->Get("root") + "/media/clip.bin";
    std::filesystem::create_directories(nginx->Get("root") + "/media");
    WriteWholeFile(served, PatternBytes(5 * 1024 * 1024 + 99, 31));
    ExpectDownload(Base("http", *nginx) + "/media/clip.bin", served);
    ExpectDownload(Base("https", *nginx, "https_port") + "/media/clip.bin?token=kept", served);
    ExpectDownload(Base("https", *nginx, "http2_port") + "/media/clip.bin", served);
    // The query went out with the request, and the last transfer spoke HTTP/2.
    std::string log = ReadWholeFile(nginx->Get("access_log"));
    EXPECT_NE(log.find("GET /media/clip.bin?token=kept HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /media/clip.bin HTTP/2.0\" 200"), std::string::npos) << log;
}

TEST_F(CurlPeerTest, HttpsRefusesAnUntrustedServer) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    WriteWholeFile(nginx->Get("root") + "/f.bin", "content");
    Settings("");  // the system's store does not know the test CA
    for (bool writing : {false, true}) {
        std::string url =
            Base("https", *nginx, "https_port") + (writing ? "/dav/refused.bin" : "/f.bin");
        Opened socket(url, writing);
        EXPECT_EQ(socket.open, KelixResult::kSocketOpenFailed) << url;
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(nginx->Get("dav_root") + "/refused.bin"));
}

TEST_F(CurlPeerTest, HttpPutUploads) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    Settings(nginx->Get("ca"));
    std::string bytes = PatternBytes(4 * 1024 * 1024 + 7, 32);
    ExpectUpload(Base("http", *nginx) + "/dav/a/b/plain.mxf", bytes,
                 nginx->Get("dav_root") + "/a/b/plain.mxf");
    ExpectUpload(Base("https", *nginx, "https_port") + "/dav/tls.mxf", bytes,
                 nginx->Get("dav_root") + "/tls.mxf");
    ExpectUpload(Base("https", *nginx, "http2_port") + "/dav/h2.mxf", bytes,
                 nginx->Get("dav_root") + "/h2.mxf");
}

TEST_F(CurlPeerTest, HttpFailureCodes) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    Settings(nginx->Get("ca"));
    WriteWholeFile(nginx->Get("root") + "/there.bin", PatternBytes(1000, 33));
    struct Case {
        std::string url;
        bool writing;
    } cases[] = {
        {Base("http", *nginx) + "/missing.bin", false},
        {Base("https", *nginx, "http2_port") + "/missing.bin", false},
        // A redirect is not followed.
        {Base("http", *nginx) + "/redirect/there.bin", false},
    };
    for (const auto& c : cases) {
        Opened socket(c.url, c.writing);
        EXPECT_EQ(socket.open, KelixResult::kSocketOpenFailed) << c.url;
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << c.url;
    }
    // A PUT outside the WebDAV location is refused by the server: the upload
    // must not report success.
    Opened refused(Base("http", *nginx) + "/not-dav.bin", true);
    if (refused.open == 0) refused.SendAll(PatternBytes(300000, 34));
    EXPECT_EQ(refused->Close(), KelixResult::kSocketCloseFailed);
    EXPECT_FALSE(std::filesystem::exists(nginx->Get("root") + "/not-dav.bin"));
}

TEST_F(CurlPeerTest, StoppedServer) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    Settings(nginx->Get("ca"));
    std::string served = nginx->Get("root") + "/big.bin";
    WriteWholeFile(served, PatternBytes(64 * 1024 * 1024, 35));
    const std::string url = Base("http", *nginx) + "/big.bin";
    const std::string dav = Base("http", *nginx) + "/dav/late.bin";
    {
        Opened in(url, false);
        ASSERT_EQ(in.open, 0);
        char head[4096];
        std::uint64_t n = 0;
        ASSERT_EQ(in->Recv(head, sizeof head, &n), 0);
        nginx.reset();  // the server goes away mid-transfer
        std::string local = temp_.Join("partial.bin");
        EXPECT_TRUE(in.ReadTo(local));  // what came is delivered, then the end
        EXPECT_LT(std::filesystem::file_size(local) + n, 64u * 1024u * 1024u);
        EXPECT_EQ(in->Close(), KelixResult::kSocketCloseFailed);
    }
    // Now nothing listens there, and both calls say so.
    for (bool writing : {false, true}) {
        Opened socket(writing ? dav : url, writing);
        EXPECT_EQ(socket.open, KelixResult::kSocketConnectionRefused);
        EXPECT_EQ(socket->Close(), KelixResult::kSocketConnectionRefused);
    }
}

TEST_F(CurlPeerTest, FtpsUploadAndDownloadWithVerifiedCertificate) {
    auto ftps = Start("ftps");
    ASSERT_TRUE(ftps);
    std::string traceFile = temp_.Join("trace.txt");
    std::FILE* trace = std::fopen(traceFile.c_str(), "w");
    ASSERT_NE(trace, nullptr);
    Settings("", "", trace);
    const std::string account = "ftps://tester:secret@127.0.0.1:" + ftps->Get("port");
    const std::string ca = "cafile=" + ftps->Get("ca");
    std::string bytes = PatternBytes(3 * 1024 * 1024 + 11, 36);
    ExpectUpload(account + "/deep/er/up.mxf?" + ca + "&verbose=yes", bytes,
                 ftps->Get("root") + "/deep/er/up.mxf");
    ExpectDownload(account + "/deep/er/up.mxf?" + ca, ftps->Get("root") + "/deep/er/up.mxf");
    std::fclose(trace);
    // The verbose trace shows the login without its password, and the data
    // connection protected by default.
    std::string text = ReadWholeFile(traceFile);
    EXPECT_NE(text.find("PASS ****"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("PROT P"), std::string::npos) << text;
    EXPECT_EQ(text.find("PROT C"), std::string::npos) << text;

    // "securedata=no" keeps TLS on the control connection only; this server
    // insists on a protected data connection and refuses the transfer.
    std::string clearTraceFile = temp_.Join("trace-clear.txt");
    trace = std::fopen(clearTraceFile.c_str(), "w");
    ASSERT_NE(trace, nullptr);
    Settings("", "", trace);
    {
        Opened clear(account + "/deep/er/up.mxf?" + ca + "&securedata=no&verbose=true", false);
        EXPECT_EQ(clear.open, KelixResult::kSocketOpenFailed);
        EXPECT_EQ(clear->Close(), KelixResult::kSocketCloseFailed);
    }
    std::fclose(trace);
    Settings("");
    text = ReadWholeFile(clearTraceFile);
    EXPECT_NE(text.find("SSL certificate verify ok"), std::string::npos) << text;
    EXPECT_NE(text.find("PROT C"), std::string::npos) << text;
    EXPECT_NE(text.find("SSL/TLS required on the data channel"), std::string::npos) << text;
    EXPECT_EQ(text.find("PROT P"), std::string::npos) << text;

    // Without the CA the server's certificate is not trusted.
    for (bool writing : {false, true}) {
        Opened socket(account + "/deep/er/other.mxf", writing);
        EXPECT_EQ(socket.open, KelixResult::kSocketOpenFailed);
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(ftps->Get("root") + "/deep/er/other.mxf"));
    // Missing folders are an error when their creation is turned off.
    Opened noDirs(account + "/new/dir/f.mxf?" + ca + "&createmissingdirs=no", true);
    if (noDirs.open == 0) noDirs.SendAll("x");
    EXPECT_EQ(noDirs->Close(), KelixResult::kSocketCloseFailed);
}

TEST_F(CurlPeerTest, VsftpdDownloadAndTls12Uploads) {
    auto vsftpd = Start("vsftpd");
    ASSERT_TRUE(vsftpd);
    Settings(vsftpd->Get("ca"));
    const std::string base = "ftps://anonymous:x@127.0.0.1:" + vsftpd->Get("port") + "/incoming/";
    std::string served = vsftpd->Get("root") + "/incoming/served.bin";
    WriteWholeFile(served, PatternBytes(2 * 1024 * 1024 + 3, 37));
    ExpectDownload(base + "served.bin", served);
    // This server fails some TLS 1.3 uploads; capped at 1.2 they all arrive.
    for (int i = 0; i < 5; ++i) {
        std::string name = "up" + std::to_string(i) + ".bin";
        ExpectUpload(base + name + "?tlsmax=1.2", PatternBytes(1024 * 1024 + i, 38 + i),
                     vsftpd->Get("root") + "/incoming/" + name);
    }
}

TEST_F(CurlPeerTest, SftpWithKeysAndKnownHosts) {
    auto sshd = Start("sshd");
    ASSERT_TRUE(sshd);
    Settings("");
    const std::string base = "sftp://" + sshd->Get("user") + "@127.0.0.1:" + sshd->Get("port");
    const std::string keys =
        "privatekeyfile=" + sshd->Get("private_key") + "&publickeyfile=" + sshd->Get("public_key");
    const std::string known = "&knownhostsfile=" + sshd->Get("known_hosts");
    std::string remote = sshd->Get("root") + "/export/out.mxf";
    std::string bytes = PatternBytes(3 * 1024 * 1024 + 13, 40);
    ExpectUpload(base + remote + "?" + keys + known, bytes, remote);
    ExpectDownload(base + remote + "?" + keys + known, remote);

    // Trusted through the settings instead of the URL.
    Settings("", sshd->Get("known_hosts"));
    ExpectDownload(base + remote + "?" + keys, remote);

    // An unknown key, a changed key, and the user's own (empty) known hosts.
    std::string empty = temp_.WriteFile("empty_known_hosts", "");
    std::string other = temp_.Join("other_key");
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + other + "'").c_str()), 0);
    std::string otherKey = ReadWholeFile(other + ".pub");
    std::string changed =
        temp_.WriteFile("changed_known_hosts", "[127.0.0.1]:" + sshd->Get("port") + " " + otherKey);
    std::string home = temp_.MakeFolder("home");
    Settings("", "");
    setenv("USERPROFILE", home.c_str(), 1);
    struct Case {
        std::string option;
        bool writing;
    } cases[] = {{"&knownhostsfile=" + empty, false},
                 {"&knownhostsfile=" + changed, false},
                 {"", false},
                 {"&knownhostsfile=" + changed, true}};
    for (const auto& c : cases) {
        std::string target = c.writing ? sshd->Get("root") + "/export/refused.mxf" : remote;
        Opened socket(base + target + "?" + keys + c.option, c.writing);
        EXPECT_EQ(socket.open, KelixResult::kSocketOpenFailed) << c.option;
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << c.option;
    }
    unsetenv("USERPROFILE");
    EXPECT_FALSE(std::filesystem::exists(sshd->Get("root") + "/export/refused.mxf"));
}

}  // namespace
