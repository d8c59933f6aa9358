// The import host program against presentations whose listing is off from the media
// by any amount (every EXTINF 2.7 or 1.3 s for 2 s segments, or the two alternating)
// and against a transport stream cut short (the third segment of both renditions to
// half its packets), served by nginx on 127.0.0.1: every frame lies where the media's
// timestamps put it, read in order and by seeks (ffmpeg's decode is the judge), the
// sound keeps its place (a 1 kHz burst at a known source time, host time 0 being the
// first picture), and the clip is as long as its media. A cut segment's missing
// stretch is the gap reported lost; what follows it keeps its own timestamps, with
// and without B pictures, small pictures and larger. Fragmented MP4 with the same
// listings is read the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 250;  // 10 s at 25 frames a second, in 2 s segments
constexpr long kRate = 48000;
constexpr double kBursts[] = {1.0, 7.0};     // seconds of the source: before and after the cut
constexpr long kTolerance = 48;              // samples
constexpr int kCutFrom = 100, kCutTo = 150;  // the third segment's frames

// The pictures' size, "WxH", for `width` at 16:9.
std::string Size(int width) {
    return std::to_string(width) + "x" + std::to_string(width * 9 / 16);
}

// 10 s of `width` x 9/16 `width` p25, a key picture at every 2 s segment's start, with or without
// three B pictures, and stereo AAC that is silent but for 50 ms of 1 kHz at each burst, as ffmpeg's
// HLS with the sound in an AUDIO rendition: transport streams or fMP4.
void Make(const std::string& dir, bool fmp4, int b_pictures, int width) {
    importhosttest::MakeBurstPresentation(
        dir, fmp4, 10, 2, {std::begin(kBursts), std::end(kBursts)}, b_pictures, Size(width));
}

// Every EXTINF of both renditions rewritten, the k-th (from 0) to `listed(k)`.
void Relist(const std::string& dir, const char* (*listed)(int)) {
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"}) {
        const std::string path = dir + "/" + name;
        std::string text = hlstest::FileText(path), out;
        static const std::regex kExtinf("#EXTINF:[0-9.]+,");
        int k = 0;
        std::sregex_iterator it(text.begin(), text.end(), kExtinf), end;
        std::size_t from = 0;
        for (; it != end; ++it, ++k) {
            out += text.substr(from, std::size_t(it->position()) - from);
            out += std::string("#EXTINF:") + listed(k) + ",";
            from = std::size_t(it->position() + it->length());
        }
        ASSERT_GT(k, 4) << name;
        kelix_test::WriteFile(path, out + text.substr(from));
    }
}

void ListedLong(const std::string& dir) {
    Relist(dir, [](int) { return "2.7"; });
}
void ListedShort(const std::string& dir) {
    Relist(dir, [](int) { return "1.3"; });
}
void ListedMixed(const std::string& dir) {
    Relist(dir, [](int k) { return k % 2 == 0 ? "2.7" : "1.3"; });
}

// The third segment of both renditions cut to half its length, whole transport packets,
// served with its honest length.
void CutThirdToHalf(const std::string& dir) {
    for (const char* name : {"/stream_02.ts", "/stream_12.ts"})
        fs::resize_file(dir + name, fs::file_size(dir + name) / 2 / 188 * 188);
}

struct Case {
    const char* name;
    bool fmp4;
    int b_pictures;
    void (*edit)(const std::string& dir);
    bool cut;
    int width = 320;  // the pictures 16:9
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"ts_listed_long", false, 3, ListedLong, false},
    {"ts_listed_short", false, 3, ListedShort, false},
    {"ts_listed_mixed", false, 3, ListedMixed, false},
    {"ts_listed_short_no_b_pictures", false, 0, ListedShort, false},
    {"fmp4_listed_long", true, 3, ListedLong, false},
    {"fmp4_listed_short", true, 3, ListedShort, false},
    {"fmp4_listed_mixed", true, 3, ListedMixed, false},
    {"ts_cut_no_b_pictures", false, 0, CutThirdToHalf, true},
    {"ts_cut_b_pictures", false, 3, CutThirdToHalf, true},
    {"ts_cut_no_b_pictures_640x360", false, 0, CutThirdToHalf, true, 640},
};

class ImportHostListing : public importhosttest::ImportHostHls,
                          public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostListing, EveryFrameAndSoundLiesWhereItsTimestampsPutIt) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("listing_") + (c.fmp4 ? "fmp4" : "ts") + "_bf" + std::to_string(c.b_pictures) +
            (c.width == 320 ? "" : "_" + Size(c.width)),
        [&c](const std::string& dir) { Make(dir, c.fmp4, c.b_pictures, c.width); });
    const std::size_t bytes = std::size_t(c.width) * (c.width * 9 / 16) * 4;
    int status = 0;
    const std::string out = ReadEdited(made, c.edit, kFrames, &status);
    ASSERT_FALSE(HasFatalFailure());
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    // The clip is as long as its media, pictures and sound.
    std::smatch info;
    ASSERT_TRUE(std::regex_search(out, info,
                                  std::regex("info width=" + std::to_string(c.width) +
                                             " height=" + std::to_string(c.width * 9 / 16) +
                                             " rate=25/1 frames=([0-9]+) "
                                             "audio_rate=48000 channels=2 samples=([0-9]+)\n")))
        << out;
    EXPECT_EQ(std::stoi(info[1].str()), kFrames) << out;
    const long samples = std::stol(info[2].str());
    EXPECT_GE(samples, kFrames * kRate / 25) << out;
    EXPECT_LE(samples, kFrames * kRate / 25 + 1024) << out;

    // ffmpeg's decode of the untouched presentation: each frame's picture by its index.
    const std::string whole = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), kFrames * bytes);
    const std::vector<int> lost = importhosttest::LostFrames(out);
    std::vector<int> came;
    for (int f = 0; f < kFrames; ++f)
        if (std::find(lost.begin(), lost.end(), f) == lost.end()) came.push_back(f);
    const std::string got = kelix_test::ReadFile(video);
    if (c.cut) {
        // The cut's stretch is lost, and said so; every frame outside it came, each at
        // its own index (the ones after the cut too). ffmpeg decodes the cut segment's
        // last picture from half its bytes: the cut segment's frames are not compared.
        EXPECT_EQ(status, 1) << out;
        EXPECT_FALSE(lost.empty()) << out;
        for (int f : lost) {
            EXPECT_GE(f, kCutFrom) << out;
            EXPECT_LT(f, kCutTo) << out;
        }
        EXPECT_NE(out.find("text=\"A segment's media ends before the next segment's begins (a "
                           "file cut short): the frames between are lost\\nVideo Stream 0. "
                           "Segment PTS: 4.000000\""),
                  std::string::npos)
            << out;
        std::vector<int> outside, at;
        for (std::size_t i = 0; i < came.size(); ++i) {
            if (came[i] >= kCutFrom && came[i] < kCutTo) continue;
            outside.push_back(came[i]);
            at.push_back(int(i));
        }
        ASSERT_EQ(got.size(), came.size() * bytes);
        std::string kept;
        for (int i : at) kept += got.substr(std::size_t(i) * bytes, bytes);
        EXPECT_TRUE(importhosttest::PicturesAre(kept, whole, outside, bytes));
    } else {
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(lost.empty()) << out;
        EXPECT_EQ(out.find("event "), std::string::npos) << out;
        // ffmpeg decodes the same playlist by its media: the same frames, in order.
        const std::string expected = Ffmpeg("-i '" + Url("edited/stream_0.m3u8") +
                                            "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected.size(), kFrames * bytes);
        EXPECT_TRUE(importhosttest::PicturesAre(got, expected, importhosttest::FirstFrames(kFrames),
                                                bytes));
    }

    // All of the clip's sound, each burst where its source time lies on the pictures.
    const std::string floats = kelix_test::ReadFile(audio);
    EXPECT_EQ(long(floats.size() / 8), samples);
    std::vector<long> wanted;
    for (double burst : kBursts) wanted.push_back(std::lround(burst * kRate));
    importhosttest::ExpectBurstsAt(floats, wanted, kTolerance);

    // Seeks find their frames by the media, forward and back of where the listing
    // points, past its listed end and at the clip's last frame; after a cut, frames of
    // the segments that follow it.
    const std::vector<int> order =
        c.cut ? std::vector<int>{249, 160, 10, 199, 150, 99, 224, 175}
              : std::vector<int>{249, 100, 10, 199, 175, 60, 248, 124, 0, 149, 220, 50, 150, 99};
    std::string seeks;
    for (int f : order) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
    const std::string sought = folder_.Join("s.bgra");
    const std::string run =
        Host("open '" + Url("edited/master.m3u8") + "' --seek " + seeks + " --dump-video " + sought,
             &status);
    if (!c.cut) EXPECT_EQ(status, 0) << run;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(sought), whole, order, bytes))
        << run;
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostListing, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
