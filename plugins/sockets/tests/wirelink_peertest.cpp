#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "framework/core/result_codes.h"
#include "plugins/sockets/tests/wirelink_transfer.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

using namespace wiretest;

std::string Sha256(const std::string& bytes) {
    kelix_test::TempFolder folder;
    std::string path = folder.Join("hashed.bin");
    kelix_test::WriteFile(path, bytes);
    std::string out = kelix_test::CommandOutput("sha256sum " + kelix_test::Quote(path));
    return out.substr(0, out.find(' '));
}

// What an independent client fetches from a URL.
std::string Fetched(const std::string& curlArguments) {
    int status = -1;
    std::string bytes = kelix_test::CommandOutput("curl -sS --fail " + curlArguments, &status);
    EXPECT_EQ(status, 0) << curlArguments;
    return bytes;
}

class WirelinkTransfers : public ::testing::Test {
protected:
    void SetUp() override { LoadInstalledPlugins(); }
    static std::unique_ptr<testpeers::Peer> Start(const char* kind) {
        auto peer = testpeers::Peer::Start(kind);
        EXPECT_TRUE(peer) << testpeers::Peer::LastError();
        return peer;
    }
    // Reads the URL back with a receiver id and compares with what was sent.
    void ExpectReadBack(std::int32_t id, const std::string& url) {
        std::int32_t result = -1;
        std::string got = Download(id, url, &result);
        EXPECT_EQ(result, 0) << id << " " << url;
        EXPECT_EQ(got.size(), bytes_.size()) << id;
        EXPECT_EQ(Sha256(got), hash_) << id;
    }

    // Uploads with the sender id, checks what arrived (as another reader
    // sees it) and reads it back with the receiver id.
    void RoundTrip(std::int32_t sender, std::int32_t receiver, const std::string& url,
                   const std::function<std::string()>& arrived) {
        ASSERT_EQ(Upload(sender, url, bytes_), 0) << url;
        EXPECT_EQ(Sha256(arrived()), hash_) << url;
        ExpectReadBack(receiver, url);
    }

    const std::string bytes_ = MegabyteOfPattern();
    const std::string hash_ = Sha256(bytes_);
    kelix_test::TempFolder temp_;
    std::vector<std::unique_ptr<testpeers::Peer>> peers_;
};

TEST_F(WirelinkTransfers, FileWriterAndReader) {
    const std::string path = temp_.Join("out/local.bin");
    RoundTrip(55, 54, "file://" + path, [&] { return kelix_test::ReadFile(path); });
}

TEST_F(WirelinkTransfers, FtpWithTheOwnClient) {
    auto ftp = Start("ftp");
    ASSERT_TRUE(ftp);
    const std::string url = "ftp://tester:secret@127.0.0.1:" + ftp->Get("port") + "/in/up.bin";
    RoundTrip(57, 56, url, [&] { return Fetched(kelix_test::Quote(url)); });
}

TEST_F(WirelinkTransfers, FtpsVerifiesTheServerAgainstTheCaFile) {
    auto ftps = Start("ftps");
    auto other = Start("nginx");  // its own CA vouches for nothing of the FTPS server
    ASSERT_TRUE(ftps && other);
    const std::string base = "ftps://tester:secret@127.0.0.1:" + ftps->Get("port");
    const std::string url = base + "/in/up.bin?cafile=" + ftps->Get("ca");
    // curl speaks explicit TLS on an "ftp://" URL with --ssl-reqd.
    const std::string fetch = "ftp://tester:secret@127.0.0.1:" + ftps->Get("port") + "/in/up.bin";
    RoundTrip(59, 58, url, [&] {
        return Fetched("--ssl-reqd --cacert " + kelix_test::Quote(ftps->Get("ca")) + " " +
                       kelix_test::Quote(fetch));
    });

    const std::string wrong = base + "/in/refused.bin?cafile=" + other->Get("ca");
    EXPECT_EQ(Upload(59, wrong, bytes_), KelixResult::kSocketOpenFailed);
    std::int32_t result = 0;
    EXPECT_TRUE(Download(58, base + "/in/up.bin?cafile=" + other->Get("ca"), &result).empty());
    EXPECT_EQ(result, KelixResult::kSocketOpenFailed);
    EXPECT_FALSE(std::filesystem::exists(ftps->Get("root") + "/in/refused.bin"));
}

TEST_F(WirelinkTransfers, HttpPutToWebDavAndBack) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    const std::string url = "http://127.0.0.1:" + nginx->Get("port") + "/dav/w/up.bin";
    RoundTrip(61, 60, url, [&] { return Fetched(kelix_test::Quote(url)); });
}

TEST_F(WirelinkTransfers, HttpsTrustsOnlyWhatTheModulesStoreVouchesFor) {
    // The module's sockets verify the server with the system's store, which
    // does not know the test CA: neither direction gets through, nothing arrives.
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    const std::string base = "https://127.0.0.1:" + nginx->Get("https_port");
    kelix_test::WriteFile(nginx->Get("root") + "/served.bin", bytes_);
    unsetenv("KELIX_TLS_CA_FILE");
    EXPECT_EQ(Upload(63, base + "/dav/refused.bin", bytes_), KelixResult::kSocketOpenFailed);
    EXPECT_FALSE(std::filesystem::exists(nginx->Get("dav_root") + "/refused.bin"));
    std::int32_t result = 0;
    EXPECT_TRUE(Download(62, base + "/served.bin", &result).empty());
    EXPECT_EQ(result, KelixResult::kSocketOpenFailed);
    // The server itself is sound: a client given the CA fetches the file.
    EXPECT_EQ(Sha256(Fetched("--cacert " + kelix_test::Quote(nginx->Get("ca")) + " " +
                             kelix_test::Quote(base + "/served.bin"))),
              hash_);
}

TEST_F(WirelinkTransfers, HttpsPutAndGetWithTheExtraAuthority) {
    auto nginx = Start("nginx");
    ASSERT_TRUE(nginx);
    const std::string url = "https://127.0.0.1:" + nginx->Get("https_port") + "/dav/s/up.bin";
    setenv("KELIX_TLS_CA_FILE", nginx->Get("ca").c_str(), 1);
    RoundTrip(63, 62, url, [&] {
        return Fetched("--cacert " + kelix_test::Quote(nginx->Get("ca")) + " " +
                       kelix_test::Quote(url));
    });
    unsetenv("KELIX_TLS_CA_FILE");
}

TEST_F(WirelinkTransfers, SftpWithKeysAndKnownHosts) {
    auto sshd = Start("sshd");
    ASSERT_TRUE(sshd);
    const std::string remote = sshd->Get("root") + "/export/up.bin";
    const std::string url = "sftp://" + sshd->Get("user") + "@127.0.0.1:" + sshd->Get("port") +
                            remote + "?privatekeyfile=" + sshd->Get("private_key") +
                            "&publickeyfile=" + sshd->Get("public_key") +
                            "&knownhostsfile=" + sshd->Get("known_hosts");
    RoundTrip(65, 64, url, [&] { return kelix_test::ReadFile(remote); });
}

}  // namespace
