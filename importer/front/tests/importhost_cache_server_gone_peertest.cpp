// The cache server the user configured is gone: never started, or killed after an import it
// served (its socket file left behind). The import reads its segments from their server,
// every picture exact, and tells the host once an open, with an information event naming
// the socket, that it read them without the cache server. With the server there, no such
// event. A socket with no server (a stale socket file, a missing path) is tried once, never
// again in a loop of retries; one that takes the connection and never answers is given up at
// the open, said so naming the socket, and blames no segment's server.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/deaf_listener.h"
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
constexpr const char* kSilent = "The cache server took the connection but did not answer";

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

// The connections the host's run tried to the socket, as its traced connect calls show.
int ConnectsTo(const std::string& trace, const std::string& socket) {
    return webtest::Occurrences(trace, "sun_path=\"" + socket + "\"");
}

TEST_F(ImportHostCacheServerGone, ASocketWithNoServerIsTriedOnceAnOpen) {
    std::string strace;
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
        if (access(candidate, X_OK) == 0) strace = candidate;
    if (strace.empty()) FAIL() << "strace is needed to see the host's connections";
    const std::string socket = tree_.Socket().string();
    const std::string module = ConfiguredModule(
        "<WebCache><Parameter name=\"ExternalCache\" value=\"0\"/></WebCache>");
    struct Case {
        const char* name;
        bool stale;       // a socket file nobody listens at (else no file at all)
        bool configured;  // the cache server is on (WebCache/ExternalCache)
        int connects;
    } cases[] = {
        {"no cache server configured", false, false, 0},
        {"missing path", false, true, 1},
        {"stale socket", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stashd_test::fs::remove(tree_.Socket());
        if (c.stale) ASSERT_TRUE(webtest::MakeStaleSocket(socket));
        const std::string trace = folder_.Join(std::string("trace-") + (c.stale ? "s" : "m") +
                                               (c.configured ? "c" : "n") + ".txt");
        const std::string video = folder_.Join("traced.bgra");
        int status = 1;
        const std::string out = importhosttest::RunHost(
            {folder_.Path()},
            std::string(c.configured ? "" : "--plugin " + module) + " open '" +
                web_->Url("/versioned/master.m3u8") + "' --frames " + std::to_string(kFrames) +
                " --dump-video " + video,
            &status, strace + " -f -qq -o " + trace + " -e trace=connect ");
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected_,
                                                importhosttest::FirstFrames(kFrames),
                                                kPictureBytes));
        const std::string calls = kelix_test::ReadFile(trace);
        EXPECT_EQ(ConnectsTo(calls, socket), c.connects) << calls;
        EXPECT_EQ(webtest::Occurrences(out, kUnreachable), c.configured ? 1 : 0) << out;
    }
}

TEST_F(ImportHostCacheServerGone, AServerThatNeverAnswersIsGivenUpAtTheOpenAndNamed) {
    const std::string socket = tree_.Socket().string();
    webtest::DeafListener deaf(socket);
    ASSERT_TRUE(deaf);
    const std::string out = Import("deaf");
    EXPECT_EQ(webtest::Occurrences(out, kSilent), 1) << out;
    EXPECT_NE(out.find("Socket: " + socket), std::string::npos) << out;
    EXPECT_EQ(out.find(kUnreachable), std::string::npos) << out;
    // No segment's server is blamed: they answered at once.
    EXPECT_EQ(out.find("has not come from its server"), std::string::npos) << out;
    EXPECT_EQ(out.find("given up after"), std::string::npos) << out;
}

// A server that answers the open's ping and then nothing (its disk hangs during the import):
// each worker gives it up within its bound and the segments come from their server, every
// picture exact; a segment late meanwhile is told as waiting for the cache server, never as
// its own server's.
TEST_F(ImportHostCacheServerGone, AServerThatStopsAnsweringIsGivenUpAndNoSegmentsServerIsBlamed) {
    const std::string socket = tree_.Socket().string();
    webtest::PingsOnly server(socket);
    ASSERT_TRUE(server);
    const std::string out = Import("pings-only");
    EXPECT_GE(server.Fetches(), 1);
    EXPECT_EQ(out.find(kUnreachable), std::string::npos) << out;
    EXPECT_EQ(out.find(kSilent), std::string::npos) << out;
    EXPECT_EQ(out.find("has not come from its server"), std::string::npos) << out;
    EXPECT_EQ(webtest::Occurrences(out, "A segment has not come in "),
              webtest::Occurrences(out, "waits for the cache server's answer, which is given up "
                                        "after 5 s without one"))
        << out;
    EXPECT_EQ(webtest::Occurrences(out, "waits for the cache server's answer"),
              webtest::Occurrences(out, "(socket: " + socket + ")"))
        << out;
}

}  // namespace
