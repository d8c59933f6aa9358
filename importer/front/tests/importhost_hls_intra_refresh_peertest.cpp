// The import host program reading an intra-refresh stream (x264's intra-refresh: an IDR
// first, then no I picture; a recovery point SEI marks each picture decoding may start at,
// whole again some pictures later) served by nginx on 127.0.0.1, as ffmpeg's transport
// streams and fragmented MP4 (2 s segments, 25p). The third segment is marked EXT-X-GAP or
// answered 404. Read in order and by seeks, each frame is ffmpeg's decode of the source
// picture of its number or is told lost, and exactly the frames that cannot be shown whole
// without the missing segment are told lost: those from its first picture up to the first
// one a decoder starting at the segment after it shows whole (the segment's failure tells
// them). The whole presentation is exact at every frame sought, in both formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 500;  // 20 s at 25 fps
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr int kHole = 2;  // the missing segment, from 0

// The clip as `dir`/encoded.mp4 (a refresh every `keyint` pictures), packaged by ffmpeg's
// HLS writer as stream_0.m3u8 beside it.
void Make(const std::string& dir, bool fmp4, int keyint) {
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    hlstest::Shell(ffmpeg +
                   "-f lavfi -i testsrc2=size=320x180:rate=25:duration=21 -frames:v 500 "
                   "-c:v libx264 -preset veryfast -threads 1 -sc_threshold 0 "
                   "-x264-params intra-refresh=1:keyint=" +
                   std::to_string(keyint) + " -pix_fmt yuv420p encoded.mp4");
    hlstest::Shell(ffmpeg + "-i encoded.mp4 -c copy -f hls -hls_playlist_type vod -hls_time 2 " +
                   (fmp4 ? "-hls_segment_type fmp4 " : "") + "stream_0.m3u8");
    ASSERT_NE(hlstest::FileText(dir + "/stream_0.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
}

using importhosttest::ExpectPicturesOrLost;
using importhosttest::Segments;

void MarkGap(const std::string& dir) {
    importhosttest::MarkGap(dir, kHole);
}

void Lose(const std::string& dir) {
    importhosttest::LoseSegment(dir, kHole);
}

void Keep(const std::string&) {}

// The presentation times (s) of the pictures ffprobe reads from `file`: its packets', in
// decode order, or with `from` (s) the pictures libavcodec shows whole when it starts
// decoding at the sync sample there (it withholds those a recovery point does not make
// whole yet).
std::vector<double> Times(const std::string& file, const std::string& from = "") {
    int status = 0;
    std::istringstream lines(kelix_test::CommandOutput(
        "ffprobe -v quiet -select_streams v:0 " +
            (from.empty() ? std::string("-show_entries packet=pts_time")
                          : "-read_intervals " + from + "% -show_entries frame=pts_time") +
            " -of csv=p=0 '" + file + "'",
        &status));
    EXPECT_EQ(status, 0) << file;
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    return times;
}

// The frames that cannot be shown whole without the missing segment of `made`: from the
// first picture it holds to the first picture a decoder that starts at the segment after
// it shows whole. `scratch`: a file of the test's own to join a fragment with its map in.
std::set<int> Unrecoverable(const std::string& made, const std::string& scratch) {
    std::string map;
    const std::vector<std::string> uris = Segments(made + "/stream_0.m3u8", &map);
    std::size_t from = 0, to = 0;
    for (int k = 0; k <= kHole; ++k) {
        std::string file = made + "/" + uris[std::size_t(k)];
        if (!map.empty()) {
            kelix_test::WriteFile(scratch, kelix_test::ReadFile(made + "/" + map) +
                                               kelix_test::ReadFile(file));
            file = scratch;
        }
        from = to;
        to += Times(file).size();
    }
    const std::vector<double> all = Times(made + "/encoded.mp4");
    EXPECT_EQ(all.size(), std::size_t(kFrames));
    std::set<int> lost;
    if (to >= all.size()) return lost;
    const auto frame = [](double shown) { return int(std::lround(shown * 25.0)); };
    int first_held = kFrames;
    for (std::size_t d = from; d < to; ++d) first_held = std::min(first_held, frame(all[d]));
    std::ostringstream next;
    next << all[to];
    const std::vector<double> whole = Times(made + "/encoded.mp4", next.str());
    EXPECT_FALSE(whole.empty());
    if (whole.empty()) return lost;
    for (int f = first_held; f < frame(whole.front()); ++f) lost.insert(f);
    return lost;
}

struct Case {
    const char* name;
    bool fmp4;
    void (*edit)(const std::string& dir);
    // A refresh every this many pictures: at 100 the segment after the hole begins inside a
    // refresh, whose recovery point comes later (pictures before it lost, and those it
    // cannot show whole told at once).
    int keyint = 50;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"ts_gap", false, MarkGap},     {"ts_404", false, Lose},   {"fmp4_gap", true, MarkGap},
    {"fmp4_404", true, Lose},       {"ts_whole", false, Keep}, {"fmp4_whole", true, Keep},
    {"ts_gap_keyint_100", false, MarkGap, 100}, {"ts_404_keyint_100", false, Lose, 100},
    {"fmp4_404_keyint_100", true, Lose, 100},
};

class ImportHostIntraRefresh : public importhosttest::ImportHostHls,
                               public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostIntraRefresh, EveryFrameIsItsOwnPictureOrLostAndTold) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("intra_refresh_") + (c.fmp4 ? "fmp4" : "ts") +
            (c.keyint == 50 ? "" : "_keyint_" + std::to_string(c.keyint)),
        [&c](const std::string& dir) { Make(dir, c.fmp4, c.keyint); });
    ServeWholeAndEdited(made, c.edit);
    ASSERT_FALSE(HasFatalFailure());
    const bool holed = c.edit != Keep;
    const std::set<int> lost = holed ? Unrecoverable(made, folder_.Join("joined")) : std::set<int>();
    if (holed) {
        // The hole, and the refresh after it (x264 refreshes over about 20 pictures; with
        // the longer period, the pictures up to the next recovery point too).
        ASSERT_GE(lost.size(), std::size_t(60));
        ASSERT_LE(lost.size(), std::size_t(70 + c.keyint));
    }
    const std::string whole =
        Ffmpeg("-i '" + made + "/encoded.mp4' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), std::size_t(kFrames) * kBytes);

    const std::string video = folder_.Join("v.bgra");
    const std::string playlist = Url("edited/stream_0.m3u8");
    int status = 0;
    // Read in order.
    const std::string out = Host("open '" + playlist + "' --frames " + std::to_string(kFrames) +
                                     " --dump-video " + video,
                                 &status);
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=500 "), std::string::npos)
        << out;
    std::vector<int> all(kFrames);
    for (int f = 0; f < kFrames; ++f) all[std::size_t(f)] = f;
    ExpectPicturesOrLost(all, kelix_test::ReadFile(video), out, status, lost, whole, kBytes);

    // First seeks: the frames the issue met, and those on both edges of the lost ones.
    std::set<int> seeks = {10, 300};
    if (holed)
        for (int edge : {*lost.begin(), *lost.rbegin() + 1})
            for (int f = edge - 1; f <= edge; ++f) seeks.insert(f);
    for (int f : seeks) {
        const std::string run =
            Host("open '" + playlist + "' --seek " + std::to_string(f) + " --dump-video " + video,
                 &status);
        ExpectPicturesOrLost({f}, kelix_test::ReadFile(video), run, status, lost, whole, kBytes);
    }
    // And one run of seeks, forward and back: into refreshes (a few frames after a
    // recovery point, before its pictures are whole) and across the hole.
    std::vector<int> list = {10, 60, 120, 300, 265, 499, 110, 215, 0, 360};
    if (holed) {
        list.push_back(*lost.begin() - 1);
        list.push_back(*lost.rbegin() + 1);
        list.push_back(*lost.begin() + 5);
        list.push_back(*lost.rbegin());
    }
    std::string joined;
    for (int f : list) joined += (joined.empty() ? "" : ",") + std::to_string(f);
    const std::string run =
        Host("open '" + playlist + "' --seek " + joined + " --dump-video " + video, &status);
    ExpectPicturesOrLost(list, kelix_test::ReadFile(video), run, status, lost, whole, kBytes);

    if (!holed) return;
    // Back across the hole after reading past it: the decoder starts again at a random access
    // point before the hole, and no picture read after the hole takes a frame's name before it.
    const int before = *lost.begin() - 1, after = *lost.rbegin() + 1;
    for (const std::vector<int>& back : std::vector<std::vector<int>>{
             {after, before}, {after + 3, before - 1, after}, {before, after, before - 20}}) {
        joined.clear();
        for (int f : back) joined += (joined.empty() ? "" : ",") + std::to_string(f);
        const std::string again =
            Host("open '" + playlist + "' --seek " + joined + " --dump-video " + video, &status);
        ExpectPicturesOrLost(back, kelix_test::ReadFile(video), again, status, lost, whole, kBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostIntraRefresh, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
