// What the import host program's open fetches of a presentation whose listing drifts from
// its media as a live encoder's does (segments of 0.8 and 0.4 s in turn, every EXTINF at
// the 0.8 s target, the first and last exact), served by nginx on 127.0.0.1: the open
// and its first frame, and a seek to the last frame right after it, each take a number of
// requests that does not grow with the clip (a clip three times as long takes no more
// than the bound both keep, far below either's segment count), and the clip is as long
// as its media, its last frame ffmpeg's.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/support/test_support.h"

namespace {

constexpr std::size_t kBytes = 160 * 90 * 4;
// Requests an open may make, its first frame or a seek to the end with it: the first
// and last segments, a bounded sample between for the clock's check, a halving search
// for the seek and the read-ahead window (15 s of listing).
constexpr int kMostRequests = 60;

// `seconds` of 160x90 p25 without sound, a key picture at frames 0 and 20 of every 30
// (segments of 0.8 and 0.4 s in turn), listed as ffmpeg lists it (stream_0.m3u8) and as
// a live encoder does (live.m3u8), each behind a master.
void Make(const std::string& dir, int seconds) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=160x90:rate=25:duration=" +
                   std::to_string(seconds) +
                   " -c:v libx264 -preset ultrafast -g 30 -sc_threshold 0 -force_key_frames "
                   "'expr:eq(mod(n,30),0)+eq(mod(n,30),20)' -f hls -hls_playlist_type vod "
                   "-hls_time 0.2 stream_0.m3u8");
    const std::string text = hlstest::FileText(dir + "/stream_0.m3u8");
    static const std::regex kExtinf("#EXTINF:[0-9.]+,");
    std::vector<std::smatch> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kExtinf);
         it != std::sregex_iterator(); ++it)
        lines.push_back(*it);
    ASSERT_GT(lines.size(), 100u);
    std::string out;
    std::size_t from = 0;
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
        out += text.substr(from, std::size_t(lines[k].position()) - from) + "#EXTINF:0.800000,";
        from = std::size_t(lines[k].position() + lines[k].length());
    }
    out += text.substr(from);
    kelix_test::WriteFile(dir + "/live.m3u8",
                          std::regex_replace(out, std::regex("#EXT-X-TARGETDURATION:[0-9]+"),
                                             "#EXT-X-TARGETDURATION:1"));
    for (const char* name : {"stream_0", "live"})
        kelix_test::WriteFile(dir + "/master_" + name + ".m3u8",
                              std::string("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,"
                                          "RESOLUTION=160x90,FRAME-RATE=25.000\n") +
                                  name + ".m3u8\n");
}

class ImportHostOpenRequests : public importhosttest::ImportHostHls,
                               public ::testing::WithParamInterface<int> {
protected:
    // The segments nginx sent for the presentation `name` since the last call (it logs a
    // request once its reply has gone: the count is read once it holds still).
    int SegmentRequests(const std::string& name) {
        const std::string needle = "/" + name + "/stream_0";
        int now = -1;
        for (int still = 0; still < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int count =
                webtest::Occurrences(webtest::ReadText(peer_->Get("ranges_log")), needle);
            still = count == now ? still + 1 : 0;
            now = count;
        }
        const int taken = now - counted_;
        counted_ = now;
        return taken;
    }
    int counted_ = 0;
};

TEST_P(ImportHostOpenRequests, AnOpenFetchesWhatItReadsHoweverLongTheClip) {
    const int seconds = GetParam();
    const std::string name = "drift" + std::to_string(seconds);
    const std::string made =
        hlstest::HlsMedia::Get().Folder("open_requests_" + std::to_string(seconds),
                                        [seconds](const std::string& dir) { Make(dir, seconds); });
    ASSERT_FALSE(HasFatalFailure());
    std::filesystem::copy(made, peer_->Get("root") + "/" + name,
                          std::filesystem::copy_options::recursive);
    const int segments = webtest::Occurrences(hlstest::FileText(made + "/live.m3u8"), "#EXTINF");
    const int frames = seconds * 25;

    // ffmpeg's last picture of the media.
    const std::string last =
        Ffmpeg("-i '" + Url(name + "/stream_0.m3u8") + "' -vf 'select=eq(n\\," +
               std::to_string(frames - 1) + ")' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(last.size(), kBytes);
    SegmentRequests(name);

    int status = 1;
    const std::string first_video = folder_.Join("first.bgra");
    const std::string opened = Host(
        "open '" + Url(name + "/master_live.m3u8") + "' --frames 1 --dump-video " + first_video,
        &status);
    EXPECT_EQ(status, 0) << opened;
    // As long as its media, not as its listing.
    EXPECT_NE(opened.find(" frames=" + std::to_string(frames) + " "), std::string::npos) << opened;
    const int at_open = SegmentRequests(name);
    EXPECT_LE(at_open, kMostRequests) << segments << " segments\n" << opened;

    const std::string end_video = folder_.Join("end.bgra");
    const std::string sought = Host("open '" + Url(name + "/master_live.m3u8") + "' --seek " +
                                        std::to_string(frames - 1) + " --dump-video " + end_video,
                                    &status);
    EXPECT_EQ(status, 0) << sought;
    const int at_seek = SegmentRequests(name);
    EXPECT_LE(at_seek, kMostRequests) << segments << " segments\n" << sought;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(end_video), last, {0}, kBytes))
        << sought;
}

// 80 s (about 130 segments) and 240 s (about 400).
INSTANTIATE_TEST_SUITE_P(Hls, ImportHostOpenRequests, ::testing::Values(80, 240),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
