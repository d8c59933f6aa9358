#include "testing/peers/peer_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

int RunQuietly(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// Each kind starts, answers a real client (curl) and goes away with the object.
TEST(PeerHarness, EveryKindServesARealClient) {
    struct Case {
        const char* kind;
        std::string (*curl)(const testpeers::Peer&);
    } cases[] = {
        {"nginx",
         [](const testpeers::Peer& p) {
             std::ofstream(p.Get("root") + "/hello.txt") << "hello";
             return "curl -sf --cacert " + p.Get("ca") + " https://127.0.0.1:" +
                    p.Get("http2_port") + "/hello.txt";
         }},
        {"ftp",
         [](const testpeers::Peer& p) {
             return "curl -sf -T /etc/hostname --ftp-create-dirs ftp://tester:secret@127.0.0.1:" +
                    p.Get("port") + "/a/b.txt";
         }},
        {"sshd",
         [](const testpeers::Peer& p) {
             return "curl -sf -u " + p.Get("user") + ": --key " + p.Get("private_key") +
                    " --hostpubsha256 " + p.Get("host_sha256") + " -T /etc/hostname sftp://127.0.0.1:" +
                    p.Get("port") + p.Get("root") + "/f";
         }},
    };
    for (const auto& c : cases) {
        std::string dir;
        {
            auto peer = testpeers::Peer::Start(c.kind);
            ASSERT_TRUE(peer) << testpeers::Peer::LastError();
            dir = peer->Dir();
            EXPECT_EQ(RunQuietly(c.curl(*peer)), 0) << c.kind;
        }
        EXPECT_FALSE(std::filesystem::exists(dir)) << c.kind;
    }
}

TEST(PeerHarness, UnknownKindFailsWithAReason) {
    EXPECT_FALSE(testpeers::Peer::Start("gopher"));
    EXPECT_NE(testpeers::Peer::LastError().find("unknown kind"), std::string::npos);
}

}  // namespace
