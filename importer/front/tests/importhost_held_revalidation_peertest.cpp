// The import host against a server that accepts each revalidation and never answers it
// (hostile_http.py's /versioned/ route, "X-Conditional-Status: silent"): a presentation of
// one file's 20 byte ranges, imported whole once, then again with the download time-out
// made short. Through the cache server the second import asks whether its held ranges are
// current: the ranges waiting on that one request end with its time-out at once, and the
// open fails naming the unanswered revalidation within the README's bound (4 downloads' time-outs at an
// open), not after one time-out a range. Without it (none running, or turned off in the
// importer's configuration file) the disk cache goes with its process: nothing is asked
// about, and the second import gets every picture.

#include <gtest/gtest.h>

#include <chrono>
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

constexpr int kFrames = 200;
constexpr int kStall = 3;  // HTTP/LowSpeedSeconds of the second import

class ImportHostHeldRevalidation : public ImportHostHls {
protected:
    void SetUp() override {
        ImportHostHls::SetUp();
        if (HasFatalFailure()) return;
        // 8 s of 320x180p25 with a key picture every 0.4 s, as 20 ranges of one file whose
        // server holds every conditional request for it.
        www_ = folder_.MakeFolder("www");
        const std::string& www = www_;
        hlstest::Shell("cd '" + www +
                       "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                       "testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -preset ultrafast "
                       "-g 10 -keyint_min 10 -sc_threshold 0 -f hls -hls_playlist_type vod "
                       "-hls_time 0.4 -hls_flags single_file -hls_segment_filename video.ts "
                       "stream.m3u8");
        ASSERT_EQ(
            webtest::Occurrences(hlstest::FileText(www + "/stream.m3u8"), "#EXT-X-BYTERANGE:"), 20);
        kelix_test::WriteFile(www + "/master.m3u8",
                              "#EXTM3U\n#EXT-X-VERSION:4\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180,"
                              "FRAME-RATE=25.000\nstream.m3u8\n");
        kelix_test::WriteFile(www + "/video.ts.headers",
                              "ETag: \"v1\"\nX-Conditional-Status: silent\n");
        web_ = std::make_unique<webtest::HostileServer>(folder_.Join("requests.log"), www);
        ASSERT_TRUE(*web_) << web_->Error();
    }
    std::string Open(const std::string& options, int* status) {
        return Host(options + "open '" + web_->Url("/versioned/master.m3u8") + "' --frames " +
                        std::to_string(kFrames),
                    status);
    }
    // The conditional requests for the file the server has held so far.
    int Held() const { return webtest::Occurrences(web_->Log(), "/versioned/video.ts\tsilent"); }

    std::string www_;
    std::unique_ptr<webtest::HostileServer> web_;
};

TEST_F(ImportHostHeldRevalidation, ThroughTheCacheServerTheOpenEndsWithinItsBound) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();  // importhost finds the cache server's configuration through the profile
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    int status = 1;
    std::string out = Open("", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" frames=" + std::to_string(kFrames) + " "), std::string::npos) << out;
    EXPECT_EQ(Held(), 0);

    const auto start = std::chrono::steady_clock::now();
    out = Open("--set HTTP/LowSpeedSeconds=" + std::to_string(kStall) + " ", &status);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(status, 0) << out;
    // The time-out named as the unanswered revalidation.
    EXPECT_NE(out.find(importhosttest::ErrorEvent(
                  "The server did not answer within the download time-out (HTTP/LowSpeedSeconds) "
                  "whether the copy of a file the cache holds is still current (a revalidation): "
                  "the file was not read")),
              std::string::npos)
        << out;
    // The segment's report names the file in its text.
    EXPECT_NE(out.find("event type=3 title=\"ingestor Error\" text=\"The server did not answer "
                       "within the download time-out (HTTP/LowSpeedSeconds) whether the copy the "
                       "cache holds of " +
                       web_->Url("/versioned/video.ts") +
                       " is still current (a revalidation): the file was not read\n"),
              std::string::npos)
        << out;
    // One revalidation an import, the picture's and the sound's at most; within 4 time-outs
    // with a margin for a loaded machine (one time-out a range took 20 of them).
    EXPECT_GE(Held(), 1);
    EXPECT_LE(Held(), 2);
    EXPECT_LT(waited, std::chrono::seconds(4 * kStall + 20));
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

// A playlist the cache server holds whose server takes the revalidation and never answers
// it (the master here; its segments are answered): the open fails, and the report names the
// playlist as a segment's does.
TEST_F(ImportHostHeldRevalidation, AHeldPlaylistsUnansweredRevalidationNamesIt) {
    kelix_test::WriteFile(www_ + "/video.ts.headers", "ETag: \"v1\"\n");
    kelix_test::WriteFile(www_ + "/master.m3u8.headers",
                          "ETag: \"m1\"\nX-Conditional-Status: silent\n");
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    int status = 1;
    std::string out = Open("", &status);
    ASSERT_EQ(status, 0) << out;
    out = Open("--set HTTP/LowSpeedSeconds=" + std::to_string(kStall) + " ", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_GE(webtest::Occurrences(web_->Log(), "/versioned/master.m3u8\tsilent"), 1) << out;
    EXPECT_NE(out.find("event type=3 title=\"ingestor Error\" text=\"The server did not answer "
                       "within the download time-out (HTTP/LowSpeedSeconds) whether the copy the "
                       "cache holds of " +
                       web_->Url("/versioned/master.m3u8") +
                       " is still current (a revalidation): the file was not read\""),
              std::string::npos)
        << out;
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

TEST_F(ImportHostHeldRevalidation, WithTheDiskCacheNothingIsAskedAbout) {
    int status = 1;
    std::string out = Open("", &status);
    ASSERT_EQ(status, 0) << out;
    const auto start = std::chrono::steady_clock::now();
    out = Open("--set HTTP/LowSpeedSeconds=" + std::to_string(kStall) + " ", &status);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" frames=" + std::to_string(kFrames) + " "), std::string::npos) << out;
    EXPECT_EQ(Held(), 0);
    EXPECT_LT(waited, std::chrono::seconds(4 * kStall + 20));
}


// The importer's own disk cache beside a running cache server that its configuration file
// turns off (WebCache/ExternalCache 0): the disk cache goes with its process and holds
// only bytes its import confirmed, so the second import asks nothing about them and gets
// every picture, never a time-out of libcurl's for its byte ranges.
TEST_F(ImportHostHeldRevalidation, TheDiskCacheAloneBesideARunningCacheServerAsksNothing) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    const std::string module =
        ConfiguredModule("<WebCache><Parameter name=\"ExternalCache\" value=\"0\"/></WebCache>");
    auto open = [&](const std::string& options, int* status) {
        return importhosttest::RunHost({folder_.Path(), module, false},
                                       options + "open '" + web_->Url("/versioned/master.m3u8") +
                                           "' --frames " + std::to_string(kFrames),
                                       status);
    };
    int status = 1;
    std::string out = open("", &status);
    ASSERT_EQ(status, 0) << out;
    out = open("--set HTTP/LowSpeedSeconds=" + std::to_string(kStall) + " ", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" frames=" + std::to_string(kFrames) + " "), std::string::npos) << out;
    EXPECT_NE(out.find("done: " + std::to_string(kFrames) + " frames delivered, 0 lost"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Curl operation timed out"), std::string::npos) << out;
    EXPECT_EQ(Held(), 0);
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

}  // namespace
