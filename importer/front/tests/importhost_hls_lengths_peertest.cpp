// The import host program against presentations whose media and listing disagree, served
// by nginx on 127.0.0.1, read in order from the first frame to the last: the clip is as
// long as its media (2.4 s segments listed in whole seconds), and a segment the media
// lacks (a file cut to half, one answered 404, a damaged fMP4 fragment) is a gap of lost
// frames and silence that the reading passes: every frame that came is ffmpeg's decode,
// each lost frame lies in the gap and is said so, and the sound keeps its place (a 1 kHz
// burst at a known source time, host time 0 being the first picture) to the clip's end.
// Frames sought at random are found where the media has them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 300;  // 12 s at 25 frames a second, in 2.4 s segments
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr long kRate = 48000;
constexpr double kBursts[] = {1.0, 11.0};  // seconds of the source
constexpr long kTolerance = 48;            // samples

// 12 s in 2.4 s segments, TS or fMP4, a burst at each of kBursts.
void Make(const std::string& dir, bool fmp4) {
    importhosttest::MakeBurstPresentation(dir, fmp4, 12, 2.4,
                                          {std::begin(kBursts), std::end(kBursts)});
}

// Every EXTINF of both renditions in whole seconds, as version-2 playlists write them:
// 2.4 s listed as 2.
void WholeSeconds(const std::string& dir) {
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"}) {
        const std::string path = dir + "/" + name;
        const std::string text = hlstest::FileText(path);
        const std::string whole =
            std::regex_replace(text, std::regex("#EXTINF:([0-9]+)[.][0-9]+,"), "#EXTINF:$1,");
        ASSERT_NE(whole, text) << name;
        kelix_test::WriteFile(path, whole);
    }
}

// The third picture segment (frames 120 to 179) cut to half its length, whole transport
// packets, served with its honest length.
void CutThirdToHalf(const std::string& dir) {
    const std::string path = dir + "/stream_02.ts";
    fs::resize_file(path, fs::file_size(path) / 2 / 188 * 188);
}

// The third picture fragment damaged: its samples lie past its bytes.
void DamageThird(const std::string& dir) {
    const std::string path = dir + "/stream_02.m4s";
    fs::resize_file(path, fs::file_size(path) / 2);
}

struct Case {
    const char* name;
    bool fmp4;
    void (*edit)(const std::string& dir);
    // ffmpeg's decode of the same playlist is the judge; else (ffmpeg stops at a damaged
    // fragment, or decodes the picture whose bytes were cut, which is lost) that of the
    // untouched presentation, less the lost frames.
    bool same_playlist;
    const char* event;  // the text naming the lost segment ("" when nothing is lost)
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"ts_whole_seconds", false, WholeSeconds, true, ""},
    {"fmp4_whole_seconds", true, WholeSeconds, true, ""},
    {"ts_cut_to_half", false, CutThirdToHalf, false,
     "A segment's media ends before the next segment's begins (a file cut short): the frames "
     "between are lost\nVideo Stream 0. Segment PTS: 4.800000"},
    {"ts_answered_404", false, importhosttest::LoseThirdSegment, true,
     "HTTP 404: Not Found\nVideo Stream 0. Segment PTS: 4.800000 Segment: http://127.0.0.1:"},
    {"fmp4_answered_404", true, importhosttest::LoseThirdSegment, true,
     "HTTP 404: Not Found\nVideo Stream 0. Segment PTS: 4.800000 Segment: http://127.0.0.1:"},
    {"fmp4_damaged_fragment", true, DamageThird, false,
     "A media segment is not a readable fragmented MP4 (no moof box, or samples that lie outside "
     "it)\nVideo Stream 0. Segment PTS: 4.800000"},
};

class ImportHostMediaLength : public importhosttest::ImportHostHls,
                              public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostMediaLength, TheMediaNotTheListingSaysWhatComes) {
    const Case& c = GetParam();
    const std::string made =
        hlstest::HlsMedia::Get().Folder(c.fmp4 ? "lengths_fmp4" : "lengths_ts",
                                        [&c](const std::string& dir) { Make(dir, c.fmp4); });
    int status = 0;
    const std::string out = ReadEdited(made, c.edit, kFrames, &status);
    ASSERT_FALSE(HasFatalFailure());
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    // The clip is as long as its media.
    const std::smatch info = [&out] {
        std::smatch m;
        std::regex_search(out, m,
                          std::regex("info width=320 height=180 rate=25/1 frames=([0-9]+) "
                                     "audio_rate=48000 channels=2 samples=([0-9]+)\n"));
        return m;
    }();
    ASSERT_FALSE(info.empty()) << out;
    EXPECT_EQ(std::stoi(info[1].str()), kFrames) << out;
    const long samples = std::stol(info[2].str());
    EXPECT_GE(samples, kFrames * kRate / 25) << out;
    EXPECT_LE(samples, kFrames * kRate / 25 + 1024) << out;

    // Frames said lost, all within the third segment (120 to 179); the others came.
    const std::vector<int> lost = importhosttest::LostFrames(out);
    std::vector<int> came;
    for (int f = 0; f < kFrames; ++f)
        if (std::find(lost.begin(), lost.end(), f) == lost.end()) came.push_back(f);
    for (int f : lost) {
        EXPECT_GE(f, 120) << out;
        EXPECT_LT(f, 180) << out;
    }
    if (*c.event) {
        EXPECT_EQ(status, 1) << out;
        EXPECT_FALSE(lost.empty()) << out;
        // A failed download's report names the segment's URL after the text.
        const std::string event = c.event;
        const bool named = event.find(" Segment: ") != std::string::npos;
        EXPECT_NE(out.find("text=\"" + event + (named ? "" : "\"")), std::string::npos) << out;
        EXPECT_NE(out.find("importhost: " + std::to_string(lost.size()) +
                           (lost.size() == 1 ? " frame was lost" : " frames were lost")),
                  std::string::npos)
            << out;
    } else {
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(lost.empty()) << out;
        EXPECT_EQ(out.find("event "), std::string::npos) << out;
    }

    const std::string got = kelix_test::ReadFile(video);
    if (c.same_playlist) {
        // ffmpeg decodes the same playlist by its media: the same frames, in order.
        const std::string expected = Ffmpeg("-i '" + Url("edited/stream_0.m3u8") +
                                            "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected.size(), came.size() * kBytes);
        EXPECT_TRUE(importhosttest::PicturesAre(
            got, expected, importhosttest::FirstFrames(int(came.size())), kBytes));
    } else {
        const std::string expected = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                            "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected.size(), kFrames * kBytes);
        EXPECT_TRUE(importhosttest::PicturesAre(got, expected, came, kBytes));
    }

    if (!*c.event) {
        // A seek finds its segment by the listing and its frame by the media: frames past
        // the listed end, and in segments that begin later than listed.
        const std::vector<int> order = {275, 250, 225, 299, 10, 181, 239, 240};
        std::string seeks;
        for (int f : order) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
        const std::string sought = folder_.Join("s.bgra");
        const std::string run = Host(
            "open '" + Url("edited/master.m3u8") + "' --seek " + seeks + " --dump-video " + sought,
            &status);
        EXPECT_EQ(status, 0) << run;
        const std::string expected = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                            "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        EXPECT_TRUE(
            importhosttest::PicturesAre(kelix_test::ReadFile(sought), expected, order, kBytes));
    }

    // All of the clip's sound, each burst where its source time lies on the pictures.
    const std::string floats = kelix_test::ReadFile(audio);
    EXPECT_EQ(long(floats.size() / 8), samples);
    std::vector<long> wanted;
    for (double burst : kBursts) wanted.push_back(std::lround(burst * kRate));
    importhosttest::ExpectBurstsAt(floats, wanted, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostMediaLength, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
