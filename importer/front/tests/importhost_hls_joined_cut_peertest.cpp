// The import host program against two clips joined without EXT-X-DISCONTINUITY, the first
// one's last segment cut to half its bytes (a partial copy), served by nginx on 127.0.0.1:
// the second clip, whose timestamps start again, begins where the first one's listing
// ends; the frames the cut took are lost and reported, every other frame is its own
// picture (ffmpeg's decode of the clip as made), read in order and by seeks alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kClipFrames = 150;  // 6 s at 25 frames a second, in three 2 s segments
constexpr std::size_t kBytes = 320 * 180 * 4;

// 6 s of 320x180 p25 without sound, a key picture every 2 s, B pictures, ffmpeg's HLS.
void Make(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset veryfast "
                   "-bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -f hls -hls_playlist_type vod "
                   "-hls_time 2 -hls_segment_filename 'seg%d.ts' clip.m3u8");
}

// The clip twice in one listing, its third segment cut to half (whole packets) the first
// time, and a master.
void Join(const std::string& dir) {
    fs::copy_file(dir + "/seg2.ts", dir + "/cut2.ts");
    fs::resize_file(dir + "/cut2.ts", fs::file_size(dir + "/cut2.ts") / 2 / 188 * 188);
    std::string listing =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (const char* name : {"seg0.ts", "seg1.ts", "cut2.ts", "seg0.ts", "seg1.ts", "seg2.ts"})
        listing += std::string("#EXTINF:2.000000,\n") + name + "\n";
    kelix_test::WriteFile(dir + "/joined.m3u8", listing + "#EXT-X-ENDLIST\n");
    kelix_test::WriteFile(dir + "/master.m3u8",
                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180,"
                          "FRAME-RATE=25.000\njoined.m3u8\n");
}

class ImportHostJoinedCut : public importhosttest::ImportHostHls {};

TEST_F(ImportHostJoinedCut, TheSecondClipKeepsItsPlaceAfterTheFirstOnesCut) {
    const std::string made = hlstest::HlsMedia::Get().Folder("joined_cut", Make);
    const std::string dir = peer_->Get("root") + "/joined";
    fs::copy(made, dir, fs::copy_options::recursive);
    Join(dir);
    ASSERT_FALSE(HasFatalFailure());
    const std::string clip = Ffmpeg("-i '" + Url("joined/clip.m3u8") +
                                    "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(clip.size(), kClipFrames * kBytes);
    // Each frame of the joined clips is a frame of the clip.
    const std::string both = clip + clip;

    int status = 0;
    const std::string video = folder_.Join("v.bgra");
    const std::string ordered = Host("open '" + Url("joined/master.m3u8") + "' --frames " +
                                         std::to_string(2 * kClipFrames) + " --dump-video " + video,
                                     &status);
    ASSERT_NE(ordered.find(" frames=" + std::to_string(2 * kClipFrames) + " "), std::string::npos)
        << ordered;
    EXPECT_EQ(status, 1) << ordered;
    EXPECT_NE(ordered.find("text=\"A segment's media ends before the next segment's begins (a "
                           "file cut short): the frames between are lost\nVideo Stream 0. "
                           "Segment PTS: 4.000000"),
              std::string::npos)
        << ordered;
    // The cut took the third segment's second half: the frames lost lie inside it and
    // take its end; every other frame came, the second clip's at their own places.
    const std::vector<int> lost = importhosttest::LostFrames(ordered);
    const auto is_lost = [&lost](int f) {
        return std::find(lost.begin(), lost.end(), f) != lost.end();
    };
    std::vector<int> came;
    for (int f = 0; f < 2 * kClipFrames; ++f) {
        if (!is_lost(f)) {
            came.push_back(f);
            continue;
        }
        EXPECT_GE(f, 100) << ordered;
        EXPECT_LT(f, kClipFrames) << ordered;
    }
    for (int f = 130; f < kClipFrames; ++f) EXPECT_TRUE(is_lost(f)) << f << "\n" << ordered;
    EXPECT_TRUE(std::is_sorted(lost.begin(), lost.end())) << ordered;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), both, came, kBytes))
        << ordered;

    // By seeks: the same frames lost, the others the same pictures.
    const std::vector<int> seeks = {160, 130, 10, 299, 149, 150, 120, 275, 0, 200, 140, 110};
    std::string list;
    for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
    const std::string sought = folder_.Join("s.bgra");
    const std::string run =
        Host("open '" + Url("joined/master.m3u8") + "' --seek " + list + " --dump-video " + sought,
             &status);
    EXPECT_EQ(status, 1) << run;
    std::vector<int> seek_lost, seek_came;
    for (int f : seeks) (is_lost(f) ? seek_lost : seek_came).push_back(f);
    EXPECT_EQ(importhosttest::LostFrames(run), seek_lost) << run;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(sought), both, seek_came, kBytes))
        << run;
}

}  // namespace
