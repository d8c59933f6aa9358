/*
 * Writes 200000 bytes through a plug-in's own media-server socket (id 68) to a fake server the
 * test starts, then compares the stored file.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/pluginside/tests/plugin_probe.h"
#include "testing/peers/fake_media_server.h"

namespace {

TEST(PluginRuntimeMediaServer, APluginsOwnMediaServerSocketDeliversItsBytes) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("p");
    probe::Module module("kelix_test_encoders");
    auto write = module.Entry<probe::WriteThroughOwnList>("KelixTestWriteThroughOwnList");
    ASSERT_NE(write, nullptr);
    std::string bytes(200000, '\0');
    // 13 is odd, so the values 0, 13, 26 and so on pass through all 256 byte values before
    // repeating.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 256);
    EXPECT_EQ(write(68, server.Url("p/clip.mxf", "mediatype=MXF+AVC+AAC").c_str(), bytes.data(),
                    bytes.size()),
              0);
    EXPECT_TRUE(server.ReadFile("p/clip.mxf") == bytes);
}

}  // namespace
