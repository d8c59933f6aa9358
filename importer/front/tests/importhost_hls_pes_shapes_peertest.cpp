// The import host program against transport streams whose PES packets are shaped as other
// muxers and segmenters write them, served by nginx on 127.0.0.1: every picture PES packet
// carrying two access units (only the first stamped), segments cut at packet boundaries 40
// packets before the PES packet that ends each one is over (the next segment carries the
// rest, and the PES packets that begin in it before its tables), both at once, segments
// that end with the first packet of the next one's key picture, which carries only its PES
// header and the first 6 bytes of its sequence parameter set, or only 5 bytes of its PES
// header, behind a long adaptation field (the header split by the segment), and every PES
// packet filling its last transport packet exactly (trailing zero bytes). Read in
// order and by a list of seeks, each frame is ffmpeg's decode of the source picture of its
// number, none told lost and no segment said to lack pictures. Where the segment after a
// cut one is answered 404 or marked EXT-X-GAP, the pictures whose PES packets it held, the
// one cut at the segment's end with them, are lost and told; every other frame comes.
// Where nothing is cut, the failed segment takes only its own pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/front/tests/ts_repack.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 16;
constexpr int kFrames = kSeconds * 25;
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr std::size_t kCutPackets = 40;

struct Case {
    const char* name;
    std::size_t per_pes;  // access units in each PES packet
    std::size_t cut;      // packets of a segment's last PES packet in the next segment
    // Bytes of the next segment's key picture PES packet that end the segment before (0:
    // none).
    std::size_t key_first = 0;
    bool fill = false;    // each PES packet fills its last transport packet exactly
};

// A key picture's PES header with both timestamps; its delimiter (ffmpeg writes one).
constexpr std::size_t kPesHeader = 19;
constexpr std::size_t kDelimiter = 6;

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The source: ffmpeg's transport stream of x264's pictures (B pictures, a key picture every
// 2 s), as `dir`/encoded.ts.
tsrepack::Source Encoded(const std::string& dir) {
    const std::string encoded = dir + "/encoded.ts";
    if (!fs::exists(encoded)) {
        hlstest::Shell("cd '" + dir +
                       "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                       "testsrc2=size=320x180:rate=25:duration=" +
                       std::to_string(kSeconds) +
                       " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 "
                       "-sc_threshold 0 -f mpegts encoded.ts");
    }
    return tsrepack::Read(kelix_test::ReadFile(encoded));
}

// The source repacked as the case's writer does, in 2 s segments: stream_0.m3u8, its
// segments stream_0_N.ts and a master declaring 25 frames a second.
// The repacked segments and their media playlist, each listed at its own length.
void WriteMediaPlaylist(const std::string& dir, const tsrepack::Repacked& repacked) {
    std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (std::size_t s = 0; s < repacked.segments.size(); ++s) {
        const std::string name = "stream_0_" + std::to_string(s) + ".ts";
        kelix_test::WriteFile(dir + "/" + name, repacked.segments[s]);
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.6f", repacked.seconds[s]);
        playlist += std::string("#EXTINF:") + duration + ",\n" + name + "\n";
    }
    kelix_test::WriteFile(dir + "/stream_0.m3u8", playlist + "#EXT-X-ENDLIST\n");
}

void Make(const std::string& dir, const Case& c) {
    const tsrepack::Source source = Encoded(dir);
    ASSERT_EQ(source.units.size(), std::size_t(kFrames));
    const tsrepack::Repacked repacked =
        tsrepack::Repack(source, c.per_pes, 50, c.cut, c.key_first, c.fill);
    WriteMediaPlaylist(dir, repacked);
    kelix_test::WriteFile(dir + "/master.m3u8",
                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,"
                          "FRAME-RATE=25.000\nstream_0.m3u8\n");
}

// The frames whose pictures a failed segment takes with it: those whose PES packets lie in
// it, whole or in part, and those decoded after them up to the next IDR picture (they refer
// to them).
std::vector<int> FramesOf(const std::string& dir, const Case& c, std::size_t failed) {
    const tsrepack::Source source = tsrepack::Read(kelix_test::ReadFile(dir + "/encoded.ts"));
    const tsrepack::Repacked repacked =
        tsrepack::Repack(source, c.per_pes, 50, c.cut, c.key_first, c.fill);
    std::uint64_t first = source.units.front().pts;
    for (const tsrepack::AccessUnit& unit : source.units) first = std::min(first, unit.pts);
    std::vector<int> frames;
    bool lost = false;
    for (std::size_t k = 0; k < source.units.size(); ++k) {
        if (source.units[k].idr) lost = false;
        if (repacked.spans[k].first <= failed && repacked.spans[k].second >= failed) lost = true;
        if (lost) frames.push_back(int((source.units[k].pts - first) / 3600));
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::string List(const std::vector<int>& frames) {
    std::string list;
    for (int f : frames) list += (list.empty() ? "" : ",") + std::to_string(f);
    return list;
}

class ImportHostPesShapes : public importhosttest::ImportHostHls,
                            public ::testing::WithParamInterface<Case> {
protected:
    std::string Made(const Case& c) {
        return hlstest::HlsMedia::Get().Folder(std::string("pes_shapes_") + c.name,
                                               [&c](const std::string& dir) { Make(dir, c); });
    }
    // The source's pictures as ffmpeg decodes them, and the repacked ones as it decodes
    // them: the same.
    std::string Expected(const std::string& made) {
        const std::string whole = Ffmpeg("-i '" + made +
                                         "/encoded.ts' -fps_mode passthrough -pix_fmt bgra "
                                         "-f rawvideo -");
        EXPECT_EQ(whole.size(), kFrames * kBytes);
        EXPECT_TRUE(Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                           "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -") == whole)
            << "ffmpeg decodes the repacked pictures differently";
        return whole;
    }
};

TEST_P(ImportHostPesShapes, EveryPictureIsItsOwnInOrderAndBySeeks) {
    const Case& c = GetParam();
    const std::string made = Made(c);
    ServeWholeAndEdited(made, [](const std::string&) {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string whole = Expected(made);
    const std::string video = folder_.Join("v.bgra");

    int status = 1;
    const std::string out = Host("open '" + Url("whole/master.m3u8") + "' --frames " +
                                     std::to_string(kFrames) + " --dump-video " + video,
                                 &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(
        out.find("info width=320 height=180 rate=25/1 frames=" + std::to_string(kFrames) + " "),
        std::string::npos)
        << out;
    EXPECT_EQ(importhosttest::LostFrames(out), std::vector<int>{}) << out;
    EXPECT_EQ(out.find("event type="), std::string::npos) << out;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole,
                                            importhosttest::FirstFrames(kFrames), kBytes))
        << out;

    // By seeks: into a segment's last pictures (whose PES packets a cut sends on into the
    // next), to the next segment's first, back and forth.
    const std::vector<std::vector<int>> lists = {
        {47}, {49}, {98, 50, 0, 149, 97, 151, 48, 250, 199, 1, 399, 300, 46, 102, 352}};
    for (const std::vector<int>& seeks : lists) {
        const std::string run = Host("open '" + Url("whole/master.m3u8") + "' --seek " +
                                         List(seeks) + " --dump-video " + video,
                                     &status);
        EXPECT_EQ(status, 0) << List(seeks) << "\n" << run;
        EXPECT_EQ(importhosttest::LostFrames(run), std::vector<int>{}) << List(seeks) << "\n"
                                                                       << run;
        EXPECT_EQ(run.find("event type="), std::string::npos) << List(seeks) << "\n" << run;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole, seeks, kBytes))
            << List(seeks) << "\n"
            << run;
    }
}

// The segment after a cut one (the third, from 4 s) answered 404 or marked EXT-X-GAP.
void LoseThird(const std::string& dir) {
    ASSERT_TRUE(fs::remove(dir + "/stream_0_2.ts"));
}
void MarkThirdGap(const std::string& dir) {
    const std::string path = dir + "/stream_0.m3u8";
    const std::string text = hlstest::FileText(path);
    const std::size_t at = text.find("#EXTINF", text.find("stream_0_1.ts"));
    ASSERT_NE(at, std::string::npos);
    kelix_test::WriteFile(path, text.substr(0, at) + "#EXT-X-GAP\n" + text.substr(at));
}

TEST_P(ImportHostPesShapes, AHoleAfterACutTakesTheCutPictureToo) {
    const Case& c = GetParam();
    // Where no PES packet goes on, a last packet filled exactly is no sign of one that
    // does: the failed segment takes only its own pictures.
    if (c.cut == 0 && c.key_first == 0 && !c.fill)
        GTEST_SKIP() << "no PES packet goes on into the next segment";
    // The cut picture's access unit began in the segment before (not only its PES header).
    const bool unit_begun = c.cut > 0 || c.key_first > kPesHeader;
    const std::string made = Made(c);
    // The lost segment's pictures, and those of the segment before whose PES packets go on
    // into it; with a cut, some of the second segment's pictures are among them.
    const std::vector<int> lost = FramesOf(made, c, 2);
    ASSERT_FALSE(lost.empty());
    // (the key picture at 100 itself, where its PES packet's first packet ends the second).
    if (c.cut > 0) {
        EXPECT_LT(lost.front(), 100) << List(lost);
    } else if (c.key_first > 0) {
        EXPECT_LT(lost.front(), 101) << List(lost);
    } else {
        EXPECT_EQ(lost.front(), 100) << List(lost);
    }
    const std::string video = folder_.Join("v.bgra");
    std::string whole;
    for (void (*edit)(const std::string&) : {LoseThird, MarkThirdGap}) {
        const std::string root = peer_->Get("root");
        fs::remove_all(root + "/whole");
        fs::remove_all(root + "/edited");
        ServeWholeAndEdited(made, edit);
        ASSERT_FALSE(HasFatalFailure());
        if (whole.empty()) whole = Expected(made);
        int status = 0;
        const std::string out = Host("open '" + Url("edited/master.m3u8") + "' --frames " +
                                         std::to_string(kFrames) + " --dump-video " + video,
                                     &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(importhosttest::LostFrames(out), lost) << out;
        // Told: the segment the cut picture began in (none without a cut), and the failed
        // one.
        if (unit_begun)
            EXPECT_NE(out.find("\nVideo Stream 0. Segment PTS: 2."), std::string::npos) << out;
        else if (c.key_first == 0)
            EXPECT_EQ(out.find("\nVideo Stream 0. Segment PTS: 2."), std::string::npos) << out;
        EXPECT_NE(out.find("\nVideo Stream 0. Segment PTS: 4."), std::string::npos) << out;
        std::vector<int> came;
        for (int f = 0; f < kFrames; ++f)
            if (!std::binary_search(lost.begin(), lost.end(), f)) came.push_back(f);
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole, came, kBytes))
            << out;

        // Sought: the frames before the cut picture come, the lost ones are said lost.
        const std::vector<int> seeks = {90, lost.front(), 20, 160, lost.back(), 99, 10};
        const std::string run = Host("open '" + Url("edited/master.m3u8") + "' --seek " +
                                         List(seeks) + " --dump-video " + video,
                                     &status);
        std::vector<int> wanted_lost, sought;
        for (int f : seeks)
            (std::binary_search(lost.begin(), lost.end(), f) ? wanted_lost : sought).push_back(f);
        EXPECT_EQ(importhosttest::LostFrames(run), wanted_lost) << run;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole, sought, kBytes))
            << run;
    }
}

// clang-format off
const Case kCases[] = {
    {"two_units_a_pes", 2, 0},
    {"cut_before_pes_end", 1, kCutPackets},
    {"two_units_a_pes_cut", 2, kCutPackets},
    {"key_sps_cut_6_bytes_in", 1, 0, kPesHeader + kDelimiter + 6},
    {"key_pes_header_cut", 1, 0, 5},
    {"filled_to_packet_end", 1, 0, 0, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostPesShapes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GStreamer's openh264 stream (no timing in its VUI) repacked two access units a PES packet,
// in a media playlist (no FRAME-RATE): the rate is the one the pictures' own timestamps give,
// 25 frames a second, and every picture is its own.
class ImportHostPesShapesUntimed : public importhosttest::ImportHostHls {};

void MakeUntimed(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFrames) +
                   " pattern=smpte ! video/x-raw,framerate=25/1,width=320,height=180 ! "
                   "openh264enc gop-size=50 ! h264parse ! mpegtsmux ! filesink "
                   "location=encoded.ts");
    const tsrepack::Source source = tsrepack::Read(kelix_test::ReadFile(dir + "/encoded.ts"));
    ASSERT_EQ(source.units.size(), std::size_t(kFrames));
    const tsrepack::Repacked repacked = tsrepack::Repack(source, 2, 50, 0);
    WriteMediaPlaylist(dir, repacked);
}

TEST_F(ImportHostPesShapesUntimed, TheRateComesFromThePicturesTimestamps) {
    const std::string made = hlstest::HlsMedia::Get().Folder("pes_shapes_untimed", MakeUntimed);
    ASSERT_FALSE(HasFatalFailure());
    // The case is what it says: the sequence parameter set times nothing.
    const std::string headers = Ffmpeg("-v trace -i '" + made +
                                       "/encoded.ts' -c copy -bsf:v trace_headers -frames:v 1 "
                                       "-f null - 2>&1");
    ASSERT_NE(headers.find("timing_info_present_flag"), std::string::npos);
    ASSERT_EQ(headers.find("num_units_in_tick"), std::string::npos);
    ServeWholeAndEdited(made, [](const std::string&) {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string whole =
        Ffmpeg("-i '" + made + "/encoded.ts' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), kFrames * kBytes);
    const std::string out = ImportWhole(Url("whole/stream_0.m3u8"), kFrames, "v", whole, kBytes);
    EXPECT_NE(out.find("info width=320 height=180 rate=25/1 frames=" + std::to_string(kFrames) +
                       " "),
              std::string::npos)
        << out;
}

}  // namespace
