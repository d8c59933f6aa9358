/*
 * Uploads 70000 bytes through a plug-in's own FTP writer (id 57) to a peer process, then compares
 * the file under the peer's root with what was sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/pluginside/tests/plugin_probe.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

TEST(PluginRuntimePeer, APluginsOwnFtpClientUploadsToARealServer) {
    auto peer = testpeers::Peer::Start("ftp");
    ASSERT_TRUE(peer) << testpeers::Peer::LastError();
    probe::Module module("kelix_test_muxers");
    auto write = module.Entry<probe::WriteThroughOwnList>("KelixTestWriteThroughOwnList");
    ASSERT_NE(write, nullptr);
    std::string bytes(70000, '\0');
    // The pattern repeats every 253 bytes, which does not divide 65536, so a 64 KB block lost or
    // repeated would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
    const std::string url = "ftp://" + peer->Get("user") + ":" + peer->Get("password") +
                            "@127.0.0.1:" + std::to_string(peer->Port()) + "/up.bin";
    EXPECT_EQ(write(57, url.c_str(), bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(kelix_test::ReadFile(peer->Get("root") + "/up.bin") == bytes);
}

}  // namespace
