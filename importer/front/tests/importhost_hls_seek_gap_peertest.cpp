// The import host program seeking into a segment the media lacks (answered 404, or damaged,
// or cut to half its bytes) and back out of it, served by nginx on 127.0.0.1: only the frames of
// that segment are lost; every frame sought in a whole segment before or after it, however often
// the seeks cross the gap, is ffmpeg's decode of the complete presentation, and the sound read
// after the seeks keeps its place (a 1 kHz burst at a known source time).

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

constexpr int kFrames = 250;    // 10 s at 25 frames a second, in five 2 s segments
constexpr int kGapFirst = 100;  // the third segment's frames
constexpr int kGapEnd = 150;
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr long kRate = 48000;
constexpr double kBursts[] = {1.0, 7.0};  // seconds of the source: before and after the gap
constexpr long kTolerance = 48;           // samples

// Into the gap and out of it, forward and back, to its edges and the clip's.
const std::vector<int> kSeeks = {10, 120, 37,  99,  180, 130, 60,  220, 140,
                                 5,  249, 100, 150, 149, 0,   199, 125, 98};

// 10 s in 2 s segments, TS or fMP4, a burst at each of kBursts.
void Make(const std::string& dir, bool fmp4) {
    importhosttest::MakeBurstPresentation(dir, fmp4, 10, 2,
                                          {std::begin(kBursts), std::end(kBursts)});
}

std::string ThirdPicture(const std::string& dir) {
    return dir + (fs::exists(dir + "/stream_02.ts") ? "/stream_02.ts" : "/stream_02.m4s");
}

// The third picture segment damaged: a transport stream's bytes all zero (no packet in
// it), a fragment cut to half (its samples lie past its bytes).
void DamageThird(const std::string& dir) {
    const std::string path = ThirdPicture(dir);
    const auto size = fs::file_size(path);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0)
        kelix_test::WriteFile(path, std::string(size, '\0'));
    else
        fs::resize_file(path, size / 2);
}

// The third segment of both renditions cut to half its length, whole transport packets:
// the pictures before the cut come.
void CutThirdToHalf(const std::string& dir) {
    for (const char* name : {"/stream_02.ts", "/stream_12.ts"})
        fs::resize_file(dir + name, fs::file_size(dir + name) / 2 / 188 * 188);
}

struct Case {
    const char* name;
    bool fmp4;
    void (*edit)(const std::string& dir);
    // The gap's frames before its cut come (each its own picture); the others are lost.
    bool cut = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"ts_answered_404", false, importhosttest::LoseThirdSegment},
    {"fmp4_answered_404", true, importhosttest::LoseThirdSegment},
    {"ts_damaged", false, DamageThird},
    {"fmp4_damaged", true, DamageThird},
    {"ts_cut_to_half", false, CutThirdToHalf, true},
};

class ImportHostSeekGap : public importhosttest::ImportHostHls,
                          public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostSeekGap, SeeksOutOfAGapFindTheirFrames) {
    const Case& c = GetParam();
    const std::string made =
        hlstest::HlsMedia::Get().Folder(c.fmp4 ? "seek_gap_fmp4" : "seek_gap_ts",
                                        [&c](const std::string& dir) { Make(dir, c.fmp4); });
    ServeWholeAndEdited(made, c.edit);
    ASSERT_FALSE(HasFatalFailure());

    std::string seeks;
    for (int f : kSeeks) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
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
    EXPECT_NE(out.find("\\nVideo Stream 0. Segment PTS: 4.000000"), std::string::npos) << out;

    // Exactly the gap's frames are lost (a cut segment's from the cut on: those of its
    // second half are); every other one sought came.
    const std::vector<int> lost = importhosttest::LostFrames(out);
    std::vector<int> wanted_lost;
    std::vector<int> came;
    for (int f : kSeeks) {
        const bool in_gap = f >= kGapFirst && f < kGapEnd;
        const bool cut_away = in_gap && (!c.cut || f >= kGapFirst + (kGapEnd - kGapFirst) / 2 ||
                                         std::count(lost.begin(), lost.end(), f) > 0);
        (cut_away ? wanted_lost : came).push_back(f);
    }
    EXPECT_EQ(lost, wanted_lost) << out;

    // The frames that came are the complete presentation's, as ffmpeg decodes it.
    const std::string expected = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(expected.size(), kFrames * kBytes);
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, came, kBytes));

    // The sound read after the seeks: each burst where its source time lies on the pictures.
    std::vector<long> bursts;
    for (double burst : kBursts) bursts.push_back(std::lround(burst * kRate));
    importhosttest::ExpectBurstsAt(kelix_test::ReadFile(audio), bursts, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostSeekGap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
