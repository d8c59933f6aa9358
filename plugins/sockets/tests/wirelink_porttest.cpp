#include <gtest/gtest.h>

#include "plugins/sockets/tests/wirelink_transfer.h"
#include "testing/peers/fake_media_server.h"

namespace {

TEST(WirelinkMediaServer, TheExportersMediaServerSocketDeliversTheBytes) {
    wiretest::LoadInstalledPlugins();
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("w");
    const std::string bytes = wiretest::MegabyteOfPattern();
    EXPECT_EQ(wiretest::Upload(70, server.Url("w/clip.mxf", "mediatype=MXF+AVC+AAC"), bytes), 0);
    EXPECT_TRUE(server.ReadFile("w/clip.mxf") == bytes);
}

}  // namespace
