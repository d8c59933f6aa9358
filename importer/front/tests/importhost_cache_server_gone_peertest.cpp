// The cache server the user configured is gone: never started, or killed after an import it
// served (its socket file left behind). The import reads its segments from their server,
// every picture exact, and tells the host once an open, with an information event naming
// the socket, that it read them without the cache server. With the server there, no such
// event.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using importhosttest::ImportHostHls;

constexpr int kFrames = 50;
constexpr std::size_t kPictureBytes = 320 * 180 * 4;
constexpr const char* kUnreachable = "The cache server could not be reached";

class ImportHostCacheServerGone : public ImportHostHls {
protected:
    void SetUp() override {
        ImportHostHls::SetUp();
        if (HasFatalFailure()) return;
        www_ = folder_.MakeFolder("www");
        importhosttest::MakeTsStream(www_, "2", 25, "1");
        expected_ = Ffmpeg("-i '" + www_ +
                           "/stream.m3u8' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected_.size(), kFrames * kPictureBytes);
        kelix_test::WriteFile(www_ + "/master.m3u8",
                              importhosttest::OneVariantMaster("stream.m3u8"));
        web_ = std::make_unique<webtest::HostileServer>(folder_.Join("requests.log"), www_);
        ASSERT_TRUE(*web_) << web_->Error();
        tree_.WriteUserConfiguration(80, 0);
        tree_.Enter();  // importhost finds the cache server's configuration through the profile
    }

    // Imports every picture and holds them against ffmpeg's; gives the host's output.
    std::string Import(const std::string& name) {
        SCOPED_TRACE(name);
        return ImportWhole(web_->Url("/versioned/master.m3u8"), kFrames, name, expected_,
                           kPictureBytes);
    }

    std::string www_;
    std::string expected_;
    std::unique_ptr<webtest::HostileServer> web_;
    stashd_test::Tree tree_;
};

TEST_F(ImportHostCacheServerGone, SegmentsAreReadFromTheirServerAndTheOpenSaysSo) {
    const std::string socket = tree_.Socket().string();
    {
        SCOPED_TRACE("never started");
        const std::string out = Import("none");
        EXPECT_EQ(webtest::Occurrences(out, kUnreachable), 1) << out;
        EXPECT_NE(out.find("event type="), std::string::npos) << out;
        EXPECT_NE(out.find("Socket: " + socket), std::string::npos) << out;
    }
    auto server = std::make_unique<stashd_test::Program>(std::vector<std::string>{},
                                                         tree_.Environment(), tree_.root());
    {
        stashd_test::Client client;
        ASSERT_TRUE(client.Connect(tree_.Socket())) << server->Err();
    }
    {
        SCOPED_TRACE("there");
        const std::string out = Import("served");
        EXPECT_EQ(out.find(kUnreachable), std::string::npos) << out;
    }
    // Gone without a word, its socket file left where it was.
    server->Signal(SIGKILL);
    server->Wait(30s);
    ASSERT_TRUE(stashd_test::fs::exists(tree_.Socket()));
    {
        SCOPED_TRACE("killed");
        const std::string out = Import("killed");
        EXPECT_EQ(webtest::Occurrences(out, kUnreachable), 1) << out;
        EXPECT_NE(out.find("Socket: " + socket), std::string::npos) << out;
    }
}

}  // namespace
