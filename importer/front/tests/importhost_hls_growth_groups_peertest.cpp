// The import host program reading a growing playlist (EXT-X-PLAYLIST-TYPE:EVENT, served by
// nginx on 127.0.0.1) of pictures with open groups and 3 B pictures, each segment read while
// the one after it is not yet listed: the test lists one more segment each time the
// importer has read the playlist again, after a pause of 2-3 s. Packaged by mp4box.js one
// sample after each key picture (an open group's key picture ends a segment, its leading
// picture begins the next) and every 50 samples whatever they are (groups cut inside), and
// by ffmpeg as transport streams and fragmented MP4 cut at key pictures. Read in order and
// by a first seek, every frame is ffmpeg's decode of the source picture of its number: a
// segment not yet listed is no hole, so nothing is lost and no frame is told missing. A
// playlist that stalls ends after its last segment with the stall's text alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 300;  // 10 s at 30000/1001
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr int kListedAtOpen = 2;

enum class Writer {
    kMp4boxAfterKeys,
    kMp4boxEvery50,
    kFfmpegTs,
    kFfmpegFmp4,
    kFfmpegTsByTime,
    kFfmpegFmp4ByTime
};

struct Case {
    const char* name;
    Writer writer;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The clip as `dir`/encoded.mp4 (open groups, 3 B pictures, a key picture every 2 s),
// packaged by `writer` as v.m3u8 (complete, with its end mark) beside it.
void Make(const std::string& dir, Writer writer) {
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    hlstest::Shell(ffmpeg +
                   "-f lavfi -i testsrc2=size=320x180:rate=30000/1001:duration=11 -frames:v " +
                   std::to_string(kFrames) +
                   " -c:v libx264 -preset veryfast -threads 1 -x264-params open-gop=1 -bf 3 -g 60 "
                   "-pix_fmt yuv420p encoded.mp4");
    switch (writer) {
        case Writer::kMp4boxAfterKeys:
        case Writer::kMp4boxEvery50:
            ASSERT_TRUE(fs::exists(KELIX_MP4BOX_JS))
                << KELIX_MP4BOX_JS << " is missing: scripts/setup installs it";
            hlstest::Shell("cd '" + dir + "' && " +
                           (writer == Writer::kMp4boxEvery50 ? "RAP=0 " : "") +
                           "node '" KELIX_MP4BOX_SEGMENTS "' '" KELIX_MP4BOX_JS
                           "' encoded.mp4 . 50 > /dev/null && mv track_1.m3u8 v.m3u8");
            break;
        case Writer::kFfmpegTs:
        case Writer::kFfmpegFmp4:
        case Writer::kFfmpegTsByTime:
        case Writer::kFfmpegFmp4ByTime: {
            // By time: each segment begins where its time says, inside a group of pictures.
            const bool by_time =
                writer == Writer::kFfmpegTsByTime || writer == Writer::kFfmpegFmp4ByTime;
            const bool fmp4 = writer == Writer::kFfmpegFmp4 || writer == Writer::kFfmpegFmp4ByTime;
            hlstest::Shell(ffmpeg + "-i encoded.mp4 -c copy -f hls -hls_playlist_type vod " +
                           (by_time ? "-hls_time 1.3 -hls_flags split_by_time " : "-hls_time 2 ") +
                           (fmp4 ? "-hls_segment_type fmp4 " : "") + "v.m3u8");
            break;
        }
    }
    ASSERT_NE(hlstest::FileText(dir + "/v.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
}

// A media playlist cut into its header (as an EVENT playlist) and its segments (each with
// its tags before its URI).
struct Playlist {
    std::string header;
    std::vector<std::string> segments;

    explicit Playlist(const std::string& text) {
        std::string entry;
        bool in_segment = false;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line == "#EXT-X-ENDLIST") continue;
            if (line.rfind("#EXT-X-PLAYLIST-TYPE:", 0) == 0) line = "#EXT-X-PLAYLIST-TYPE:EVENT";
            if (line.rfind("#EXTINF", 0) == 0) in_segment = true;
            if (!in_segment) {
                header += line + "\n";
                continue;
            }
            entry += line + "\n";
            if (!line.empty() && line[0] != '#') {
                segments.push_back(entry);
                entry.clear();
                in_segment = false;
            }
        }
        if (header.find("#EXT-X-PLAYLIST-TYPE:") == std::string::npos)
            header += "#EXT-X-PLAYLIST-TYPE:EVENT\n";
    }
    // The first n segments, still growing, or all of them with the end mark.
    std::string Listing(std::size_t n) const {
        std::string text = header;
        for (std::size_t i = 0; i < n && i < segments.size(); ++i) text += segments[i];
        return n >= segments.size() ? text + "#EXT-X-ENDLIST\n" : text;
    }
};

// Replaced whole (a new file renamed over the old), so nginx never serves half of one.
void Publish(const std::string& path, const std::string& text) {
    kelix_test::WriteFile(path + ".new", text);
    fs::rename(path + ".new", path);
}

const Case kCases[] = {
    {"mp4boxjs_after_keys", Writer::kMp4boxAfterKeys},
    {"mp4boxjs_every_50", Writer::kMp4boxEvery50},
    {"ffmpeg_ts", Writer::kFfmpegTs},
    {"ffmpeg_fmp4", Writer::kFfmpegFmp4},
    {"ffmpeg_ts_by_time", Writer::kFfmpegTsByTime},
    {"ffmpeg_fmp4_by_time", Writer::kFfmpegFmp4ByTime},
};

class ImportHostGrowthGroups : public importhosttest::ImportHostHls,
                               public ::testing::WithParamInterface<Case> {
protected:
    // The presentation served as `as`, listing its first kListedAtOpen segments.
    void ServeGrowing(const std::string& made, const std::string& as) {
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::copy(made, dir, fs::copy_options::recursive);
        path_ = dir + "/v.m3u8";
        playlist_ = std::make_unique<Playlist>(hlstest::FileText(path_));
        ASSERT_GT(playlist_->segments.size(), std::size_t(kListedAtOpen + 2));
        Publish(path_, playlist_->Listing(kListedAtOpen));
    }
    // How often the server has answered for the playlist served as `as`.
    std::size_t PlaylistReads(const std::string& as) {
        const std::string log = kelix_test::ReadFile(peer_->Get("ranges_log"));
        const std::string wanted = "/" + as + "/v.m3u8 ";
        std::size_t count = 0;
        for (auto at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
            ++count;
        return count;
    }
    // Runs the host with `arguments` on the playlist served as `as` while it grows: each
    // time the importer has read it again, one more segment is listed 2 or 3 s later (the
    // reader has then read all it lists), the last with the end mark. The host's output;
    // its exit status in `status`.
    std::string ReadGrowing(const std::string& as, const std::string& arguments, int* status) {
        auto host = std::async(std::launch::async, [&] {
            int code = 1;
            std::string out = Host("open '" + Url(as + "/v.m3u8") + "' " + arguments, &code);
            return std::make_pair(code, out);
        });
        const std::size_t total = playlist_->segments.size();
        for (std::size_t listed = kListedAtOpen + 1; listed <= total; ++listed) {
            const std::size_t reads = PlaylistReads(as);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (PlaylistReads(as) <= reads &&
                   host.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                EXPECT_LT(std::chrono::steady_clock::now(), deadline)
                    << "the playlist was not read again with " << listed - 1 << " listed";
                if (std::chrono::steady_clock::now() >= deadline) break;
            }
            if (host.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(listed % 2 ? 2000 : 3000));
            Publish(path_, playlist_->Listing(listed));
        }
        const auto [code, out] = host.get();
        *status = code;
        return out;
    }

    std::string path_;
    std::unique_ptr<Playlist> playlist_;
};

TEST_P(ImportHostGrowthGroups, EveryFrameComesAsTheNextSegmentIsListed) {
    const Case& c = GetParam();
    const std::string made =
        hlstest::HlsMedia::Get().Folder(std::string("growth_groups_") + c.name,
                                        [&c](const std::string& dir) { Make(dir, c.writer); });
    const std::string whole =
        Ffmpeg("-i '" + made + "/encoded.mp4' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), std::size_t(kFrames) * kBytes);
    const std::string video = folder_.Join("v.bgra");

    // In order.
    ServeGrowing(made, "order");
    ASSERT_FALSE(HasFatalFailure());
    int status = 1;
    std::string out = ReadGrowing(
        "order", "--frames " + std::to_string(kFrames) + " --dump-video " + video, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(importhosttest::LostFrames(out).empty()) << out;
    EXPECT_EQ(out.find("missing from a segment's media"), std::string::npos) << out;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole,
                                            importhosttest::FirstFrames(kFrames), kBytes))
        << out;

    // By seeks, the first into the last segment listed at open, then on both sides of
    // segment edges as they come.
    ServeGrowing(made, "seeks");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<int> seeks = {100, 59, 60, 119, 120, 121, 181, 240, 299, 30};
    std::string list;
    for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
    out = ReadGrowing("seeks", "--seek " + list + " --dump-video " + video, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(importhosttest::LostFrames(out).empty()) << out;
    EXPECT_EQ(out.find("missing from a segment's media"), std::string::npos) << out;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole, seeks, kBytes))
        << out;
}

// The playlist never grows past its first segments, the stall time-out lowered to 4 s, and
// the host asks for a few frames past them: the last segment listed, whose frames between
// pictures only the next can fill where it leaves any, is read when the playlist stalls.
// Every listed frame that comes is ffmpeg's picture of its number, and only the last few
// (those only the next segment's pictures show) may be lost, with the stall: it is told
// once, and no frame is told missing from the media.
TEST_P(ImportHostGrowthGroups, AStallEndsAfterTheLastListedSegment) {
    const Case& c = GetParam();
    const std::string made =
        hlstest::HlsMedia::Get().Folder(std::string("growth_groups_") + c.name,
                                        [&c](const std::string& dir) { Make(dir, c.writer); });
    const std::string whole =
        Ffmpeg("-i '" + made + "/encoded.mp4' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ServeGrowing(made, "stops");
    ASSERT_FALSE(HasFatalFailure());
    // A few frames past those the segments listed at open hold (about 4 s).
    const int asked = 125;
    const std::string video = folder_.Join("v.bgra");
    int status = 0;
    const std::string out =
        Host("--set HTTP/LowSpeedSeconds=4 open '" + Url("stops/v.m3u8") + "' --frames " +
                 std::to_string(asked) + " --dump-video " + video,
             &status);
    // The clip's length at open: the frames listed.
    std::smatch info;
    ASSERT_TRUE(std::regex_search(out, info,
                                  std::regex("\ninfo width=320 height=180 rate=30000/"
                                             "1001 frames=([0-9]+) ")))
        << out;
    const int frames = std::stoi(info[1].str());
    ASSERT_LT(frames, asked);
    const std::string stall =
        "The growing playlist (no EXT-X-ENDLIST) brought no new segment within the time-out";
    std::size_t told = 0;
    for (auto at = out.find("text=\"" + stall); at != std::string::npos;
         at = out.find("text=\"" + stall, at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << out;
    EXPECT_EQ(out.find("missing from a segment's media"), std::string::npos) << out;
    // The frames in order up to the first that never came (past the listing, or a little
    // past it where the last segment holds a picture shown after its listed end), but those
    // told lost.
    const std::vector<int> lost = importhosttest::LostFrames(out);
    const std::string got = kelix_test::ReadFile(video);
    const std::size_t delivered = got.size() / kBytes;
    std::vector<int> came;
    for (int f = 0; f < asked && came.size() < delivered; ++f)
        if (std::find(lost.begin(), lost.end(), f) == lost.end()) came.push_back(f);
    // (A segment cut by time inside a group leaves the pictures shown last in its listed
    // time to the next one, which never comes: the stall's text tells them.)
    EXPECT_GE(int(delivered + lost.size()), frames - 4) << out;
    for (int f : lost) EXPECT_GE(f, frames - 4) << out;
    EXPECT_NE(status, 0) << out;  // the frames past the listing never come
    EXPECT_TRUE(importhosttest::PicturesAre(got, whole, came, kBytes)) << out;
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostGrowthGroups, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
