// The import host program seeking into a segment the media lacks (answered 404, damaged,
// cut to half its bytes, cut inside a transport packet at a quarter or three quarters (the
// first seek right after the open into its missing part), or marked EXT-X-GAP, the first, a
// middle or the last) and back out of it, served by nginx on 127.0.0.1: only the frames of
// that segment are lost; every frame sought in a whole segment before or after it, however
// often the seeks cross the gap, is ffmpeg's decode of the complete presentation, and the
// sound read after the seeks keeps its place (a 1 kHz burst at a known source time). Read in
// order, the same frames are lost and the others came. A failed last segment is such a gap
// too: its frames are lost at once, the first seek after the open into it as well. With open
// groups the frames the next segment's leading pictures show (they refer to the lost one)
// are lost with it, and no damaged picture comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 250;  // 10 s at 25 frames a second, in five 2 s segments
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr long kRate = 48000;
constexpr double kBursts[] = {1.0, 7.0};  // seconds of the source: before and after the gap
constexpr long kTolerance = 48;           // samples

// Into the third segment's gap and out of it, forward and back, to its edges and the clip's.
const std::vector<int> kSeeks = {10, 120, 37,  99,  180, 130, 60,  220, 140,
                                 5,  249, 100, 150, 149, 0,   199, 125, 98};
// Into the last segment's gap first, right after the open, then out of it and back.
const std::vector<int> kLastSeeks = {200, 10, 249, 120, 199, 230, 0, 225, 150};
// Into the missing part of a cut third segment first, right after the open.
const std::vector<int> kCutSeeks120 = {120, 10, 140, 149, 150, 100, 130, 0, 249, 120};
const std::vector<int> kCutSeeks140 = {140, 10, 120, 149, 150, 100, 130, 0, 249, 140};

// 10 s in 2 s segments, TS or fMP4, a burst at each of kBursts; `x264` the encoder's
// parameters ("open-gop=1"); with `headers_at_keys` every key picture carries the
// parameter sets.
void Make(const std::string& dir, bool fmp4, const char* x264, bool headers_at_keys) {
    importhosttest::MakeBurstPresentation(dir, fmp4, 10, 2,
                                          {std::begin(kBursts), std::end(kBursts)}, 2, "320x180",
                                          "", "", x264, "", headers_at_keys);
}

// The picture segment `name` ("stream_02") of the presentation in `dir`.
std::string Picture(const std::string& dir, const std::string& name) {
    const std::string ts = dir + "/" + name + ".ts";
    return fs::exists(ts) ? ts : dir + "/" + name + ".m4s";
}

// A picture segment damaged: a transport stream's bytes all zero (no packet in it), a
// fragment cut to half (its samples lie past its bytes).
void Damage(const std::string& path) {
    const auto size = fs::file_size(path);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0)
        kelix_test::WriteFile(path, std::string(size, '\0'));
    else
        fs::resize_file(path, size / 2);
}

void DamageThird(const std::string& dir) {
    Damage(Picture(dir, "stream_02"));
}

void DamageLast(const std::string& dir) {
    Damage(Picture(dir, "stream_04"));
}

// The third segment of both renditions cut to half its length, whole transport packets:
// the pictures before the cut come.
void CutThirdToHalf(const std::string& dir) {
    for (const char* name : {"/stream_02.ts", "/stream_12.ts"})
        fs::resize_file(dir + name, fs::file_size(dir + name) / 2 / 188 * 188);
}

// The third segment of both renditions cut at a quarter or three quarters of its bytes,
// inside a transport packet (a partial download or copy).
void CutThird(const std::string& dir, double share) {
    for (const char* name : {"/stream_02.ts", "/stream_12.ts"}) {
        auto size = std::uintmax_t(double(fs::file_size(dir + name)) * share);
        if (size % 188 == 0) size += 101;
        fs::resize_file(dir + name, size);
    }
}
void CutThirdAtQuarter(const std::string& dir) {
    CutThird(dir, 0.25);
}
void CutThirdAtThreeQuarters(const std::string& dir) {
    CutThird(dir, 0.75);
}

// The last segment of both renditions gone: the server answers 404.
void LoseLastSegment(const std::string& dir) {
    for (const char* name : {"stream_04", "stream_14"}) {
        const std::string extension = fs::exists(dir + "/" + name + ".ts") ? ".ts" : ".m4s";
        ASSERT_TRUE(fs::remove(dir + "/" + name + extension)) << name;
    }
}

// The `k`-th segment (from 0) of both renditions marked EXT-X-GAP in their playlists, as
// a live packager marks media it never had; the file stays on the server, unread.
void MarkGap(const std::string& dir, int k) {
    for (const char* name : {"/stream_0.m3u8", "/stream_1.m3u8"}) {
        const std::string text = hlstest::FileText(dir + name);
        std::size_t at = text.find("#EXTINF");
        for (int i = 0; i < k && at != std::string::npos; ++i) at = text.find("#EXTINF", at + 1);
        ASSERT_NE(at, std::string::npos) << name;
        kelix_test::WriteFile(dir + name, text.substr(0, at) + "#EXT-X-GAP\n" + text.substr(at));
    }
}
void MarkFirstGap(const std::string& dir) {
    MarkGap(dir, 0);
}
void MarkThirdGap(const std::string& dir) {
    MarkGap(dir, 2);
}
void MarkLastGap(const std::string& dir) {
    MarkGap(dir, 4);
}

// Into the first segment's gap right after the open, out of it and back.
const std::vector<int> kFirstSeeks = {10, 120, 0, 49, 50, 180, 30, 249, 5, 99};

constexpr const char* kMarkedGap =
    "The playlist marks a segment as a gap (EXT-X-GAP): it holds no media, its frames are lost "
    "and its sound is silent";

struct Case {
    const char* name;
    bool fmp4;
    void (*edit)(const std::string& dir);
    int gap_first = 100;  // the failed segment's frames: the third segment's
    int gap_end = 150;
    const std::vector<int>* seeks = &kSeeks;
    double gap_start = 4.0;  // the failed segment's start, seconds
    // The gap's frames before its cut come (each its own picture) or are said lost; those
    // from `cut_from` on are lost.
    bool cut = false;
    int cut_from = 125;
    // The text the gap is told by.
    const char* report = "";
    // The bursts the sound keeps (one that lies in the gap is silence).
    std::vector<double> bursts = {std::begin(kBursts), std::end(kBursts)};
    // The encoder's parameters ("open-gop=1": each segment after the first begins with a key
    // picture whose leading pictures, shown before it, refer to the segment before).
    const char* x264 = "";
    // The parameter sets before every key picture, not only the first segment's: a
    // transport stream whose first segment is a gap is then still decodable.
    bool headers_at_keys = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// clang-format off
const Case kCases[] = {
    {"ts_answered_404", false, importhosttest::LoseThirdSegment},
    {"fmp4_answered_404", true, importhosttest::LoseThirdSegment},
    {"ts_damaged", false, DamageThird},
    {"fmp4_damaged", true, DamageThird},
    {"ts_last_answered_404", false, LoseLastSegment, 200, 250, &kLastSeeks, 8.0},
    {"fmp4_last_answered_404", true, LoseLastSegment, 200, 250, &kLastSeeks, 8.0},
    {"fmp4_last_damaged", true, DamageLast, 200, 250, &kLastSeeks, 8.0},
    {"ts_cut_to_half", false, CutThirdToHalf, 100, 150, &kSeeks, 4.0, true},
    {"ts_cut_at_quarter_seek_into_it", false, CutThirdAtQuarter, 100, 150, &kCutSeeks120, 4.0, true,
     115},
    {"ts_cut_at_quarter_seek_to_140", false, CutThirdAtQuarter, 100, 150, &kCutSeeks140, 4.0, true,
     115},
    {"ts_cut_at_three_quarters_seek_into_it", false, CutThirdAtThreeQuarters, 100, 150,
     &kCutSeeks140, 4.0, true, 140},
    {"ts_cut_at_three_quarters_seek_to_120", false, CutThirdAtThreeQuarters, 100, 150,
     &kCutSeeks120, 4.0, true, 140},
    {"ts_marked_gap", false, MarkThirdGap, 100, 150, &kSeeks, 4.0, false, 125, kMarkedGap},
    {"fmp4_marked_gap", true, MarkThirdGap, 100, 150, &kSeeks, 4.0, false, 125, kMarkedGap},
    {"ts_first_marked_gap", false, MarkFirstGap, 0, 50, &kFirstSeeks, 0.0, false, 125, kMarkedGap,
     {7.0}},
    {"fmp4_first_marked_gap", true, MarkFirstGap, 0, 50, &kFirstSeeks, 0.0, false, 125, kMarkedGap,
     {7.0}},
    {"ts_last_marked_gap", false, MarkLastGap, 200, 250, &kLastSeeks, 8.0, false, 125, kMarkedGap},
    {"fmp4_last_marked_gap", true, MarkLastGap, 200, 250, &kLastSeeks, 8.0, false, 125, kMarkedGap},
    // Open groups: the third segment's pictures show on frames 99-148 (its key picture's
    // leading one on 99), and the fourth's leading picture on 149 refers to them: lost too.
    {"ts_open_groups_answered_404", false, importhosttest::LoseThirdSegment, 99, 150, &kSeeks, 4.0,
     false, 125, "", {std::begin(kBursts), std::end(kBursts)}, "open-gop=1"},
    {"fmp4_open_groups_answered_404", true, importhosttest::LoseThirdSegment, 99, 150, &kSeeks,
     4.0, false, 125, "", {std::begin(kBursts), std::end(kBursts)}, "open-gop=1"},
    {"ts_open_groups_cut_to_half", false, CutThirdToHalf, 99, 150, &kSeeks, 4.0, true, 125, "",
     {std::begin(kBursts), std::end(kBursts)}, "open-gop=1"},
    {"ts_open_groups_marked_gap", false, MarkThirdGap, 99, 150, &kSeeks, 4.0, false, 125,
     kMarkedGap, {std::begin(kBursts), std::end(kBursts)}, "open-gop=1"},
    {"fmp4_open_groups_marked_gap", true, MarkThirdGap, 99, 150, &kSeeks, 4.0, false, 125,
     kMarkedGap, {std::begin(kBursts), std::end(kBursts)}, "open-gop=1"},
    // The first segment marked: the second's leading pictures (up to frame 49) are lost
    // with it.
    {"ts_open_groups_first_marked_gap", false, MarkFirstGap, 0, 50, &kFirstSeeks, 0.0, false, 125,
     kMarkedGap, {7.0}, "open-gop=1", true},
    {"fmp4_open_groups_first_marked_gap", true, MarkFirstGap, 0, 50, &kFirstSeeks, 0.0, false, 125,
     kMarkedGap, {7.0}, "open-gop=1"},
};
// clang-format on

class ImportHostSeekGap : public importhosttest::ImportHostHls,
                          public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostSeekGap, SeeksOutOfAGapFindTheirFrames) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string(c.fmp4 ? "seek_gap_fmp4" : "seek_gap_ts") + (*c.x264 ? "_open_groups" : "") +
            (c.headers_at_keys ? "_headers_at_keys" : ""),
        [&c](const std::string& dir) { Make(dir, c.fmp4, c.x264, c.headers_at_keys); });
    ServeWholeAndEdited(made, c.edit);
    ASSERT_FALSE(HasFatalFailure());

    std::string seeks;
    for (int f : *c.seeks) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 0;
    const std::string out = Host("open '" + Url("edited/master.m3u8") + "' --seek " + seeks +
                                     " --dump-video " + video + " --dump-audio " + audio,
                                 &status);
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=250 "), std::string::npos)
        << out;
    // The gap is told of, and the run does not pass for whole.
    EXPECT_EQ(status, 1) << out;
    const std::string where = "\nVideo Stream 0. Segment PTS: " + std::to_string(c.gap_start);
    EXPECT_NE(out.find(where), std::string::npos) << out;
    if (*c.report) {
        EXPECT_NE(out.find(std::string("text=\"") + c.report + where), std::string::npos) << out;
    }

    // Exactly the gap's frames are lost (a cut segment's from the cut on: those of its
    // second half are); every other one sought came.
    const std::vector<int> lost = importhosttest::LostFrames(out);
    const auto cut_away = [&c](int f, const std::vector<int>& said_lost) {
        const bool in_gap = f >= c.gap_first && f < c.gap_end;
        return in_gap &&
               (!c.cut || f >= c.cut_from || std::count(said_lost.begin(), said_lost.end(), f) > 0);
    };
    std::vector<int> wanted_lost;
    std::vector<int> came;
    for (int f : *c.seeks) (cut_away(f, lost) ? wanted_lost : came).push_back(f);
    EXPECT_EQ(lost, wanted_lost) << out;

    // The frames that came are the complete presentation's, as ffmpeg decodes it.
    const std::string expected = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(expected.size(), kFrames * kBytes);
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, came, kBytes));

    // The sound read after the seeks: each burst where its source time lies on the pictures.
    std::vector<long> bursts;
    for (double burst : c.bursts) bursts.push_back(std::lround(burst * kRate));
    importhosttest::ExpectBurstsAt(kelix_test::ReadFile(audio), bursts, kTolerance);

    // Read in order: the gap's frames are lost, each said so once, and all the others came.
    const std::string ordered = Host("open '" + Url("edited/master.m3u8") + "' --frames " +
                                         std::to_string(kFrames) + " --dump-video " + video,
                                     &status);
    EXPECT_EQ(status, 1) << ordered;
    const std::vector<int> lost_read = importhosttest::LostFrames(ordered);
    std::vector<int> lost_in_order, came_in_order;
    for (int f = 0; f < kFrames; ++f)
        (cut_away(f, lost_read) ? lost_in_order : came_in_order).push_back(f);
    EXPECT_EQ(lost_read, lost_in_order) << ordered;
    EXPECT_TRUE(
        importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, came_in_order, kBytes));
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostSeekGap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
