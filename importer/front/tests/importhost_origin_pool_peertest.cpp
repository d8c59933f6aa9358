// The import host against a pool of two origin servers behind a round-robin proxy that
// hold the same files, each with validators of its own (hostile_http.py's /pool/ route
// alternates the two sets request by request): a presentation read as byte ranges of one
// file, a transport stream and a fragmented MP4, with ETag and Last-Modified on both
// servers, Last-Modified alone, and one server without ETag. Every import gets every
// picture, without the cache server (the disk cache) and through it twice (the second
// import revalidates what the first left there). Every picture is held against ffmpeg's
// decode of the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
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
constexpr std::size_t kPictureBytes = 320 * 180 * 4;

struct Pool {
    const char* what;
    const char* first;  // the header lines of each server
    const char* second;
};

const Pool kPools[] = {
    {"etag", "ETag: \"5f1a-2c1e0\"\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\n",
     "ETag: \"5f1a-2c1e1\"\nLast-Modified: Mon, 01 Jan 2024 11:00:00 GMT\n"},
    {"modified", "Last-Modified: Mon, 01 Jan 2024 10:00:00 GMT\n",
     "Last-Modified: Mon, 01 Jan 2024 11:00:00 GMT\n"},
    {"oneetag", "ETag: \"5f1a-2c1e0\"\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\n",
     "Last-Modified: Mon, 01 Jan 2024 11:00:00 GMT\n"},
};

class ImportHostOriginPool : public ImportHostHls {
protected:
    void SetUp() override {
        ImportHostHls::SetUp();
        if (HasFatalFailure()) return;
        // 8 s of 320x180p25 with a key picture every 0.8 s, as 10 ranges of one file (and
        // the fragmented MP4's initialisation range).
        www_ = folder_.MakeFolder("www");
        for (const bool fmp4 : {false, true}) {
            const std::string media = fmp4 ? "video.mp4" : "video.ts";
            hlstest::Shell("cd '" + www_ +
                           "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                           "testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -preset "
                           "ultrafast -g 20 -keyint_min 20 -sc_threshold 0 -f hls "
                           "-hls_playlist_type vod -hls_time 0.8 " +
                           std::string(fmp4 ? "-hls_segment_type fmp4 " : "") +
                           "-hls_flags single_file -hls_segment_filename " + media + " " +
                           (fmp4 ? "mp4" : "ts") + ".m3u8");
            ASSERT_EQ(webtest::Occurrences(
                          hlstest::FileText(www_ + "/" + (fmp4 ? "mp4" : "ts") + ".m3u8"),
                          "#EXT-X-BYTERANGE:"),
                      10);
            expected_[fmp4] = Ffmpeg("-i '" + www_ + "/" + media +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
            ASSERT_EQ(expected_[fmp4].size(), kFrames * kPictureBytes);
        }
        // Each pool's copy of each file, named by a master playlist of its own whose media
        // playlist reads the file from /pool/ (the playlists come from /versioned/).
        for (const Pool& pool : kPools) {
            for (const bool fmp4 : {false, true}) {
                const std::string kind = fmp4 ? "mp4" : "ts";
                const std::string name = std::string(pool.what) + "." + kind;
                std::filesystem::copy_file(www_ + "/video." + kind, www_ + "/" + name);
                kelix_test::WriteFile(www_ + "/" + name + ".headers", pool.first);
                kelix_test::WriteFile(www_ + "/" + name + ".headers2", pool.second);
                std::string text = hlstest::FileText(www_ + "/" + kind + ".m3u8");
                text = std::regex_replace(text, std::regex("\nvideo[.]" + kind), "\n/pool/" + name);
                text = std::regex_replace(text, std::regex("URI=\"video[.]" + kind + "\""),
                                          "URI=\"/pool/" + name + "\"");
                kelix_test::WriteFile(www_ + "/" + name + ".m3u8", text);
                kelix_test::WriteFile(www_ + "/master_" + name + ".m3u8",
                                      "#EXTM3U\n#EXT-X-VERSION:7\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,"
                                      "FRAME-RATE=25.000\n" +
                                          name + ".m3u8\n");
            }
        }
        web_ = std::make_unique<webtest::HostileServer>(folder_.Join("requests.log"), www_);
        ASSERT_TRUE(*web_) << web_->Error();
    }

    // Imports every picture of the pool's file of the kind and holds them against ffmpeg's.
    void ImportsExactly(const Pool& pool, bool fmp4, const std::string& what) {
        const std::string name = std::string(pool.what) + (fmp4 ? ".mp4" : ".ts");
        SCOPED_TRACE(name + ", " + what);
        const std::string video = folder_.Join("v" + std::to_string(++runs_) + ".bgra");
        int status = 1;
        const std::string out =
            Host("open '" + web_->Url("/versioned/master_" + name + ".m3u8") + "' --frames " +
                     std::to_string(kFrames) + " --dump-video " + video,
                 &status);
        ASSERT_EQ(status, 0) << out << web_->Log();
        EXPECT_NE(out.find(" frames=" + std::to_string(kFrames) + " "), std::string::npos) << out;
        EXPECT_TRUE(importhosttest::LostFrames(out).empty()) << out;
        EXPECT_EQ(out.find("changed on its server"), std::string::npos) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected_[fmp4],
                                                importhosttest::FirstFrames(kFrames),
                                                kPictureBytes));
    }

    std::string www_;
    std::string expected_[2];
    std::unique_ptr<webtest::HostileServer> web_;
    int runs_ = 0;
};

TEST_F(ImportHostOriginPool, WithoutTheCacheServerEveryPictureComes) {
    for (const Pool& pool : kPools) {
        for (const bool fmp4 : {false, true}) ImportsExactly(pool, fmp4, "disk cache");
    }
}

TEST_F(ImportHostOriginPool, ThroughTheCacheServerEveryImportOpensWithEveryPicture) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();  // importhost finds the cache server's configuration through the profile
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    for (const Pool& pool : kPools) {
        for (const bool fmp4 : {false, true}) {
            ImportsExactly(pool, fmp4, "first import");
            ImportsExactly(pool, fmp4, "second import");
        }
    }
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

}  // namespace
