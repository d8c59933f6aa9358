// The import host program against transport streams whose pictures do not all begin with
// an access unit delimiter, served by nginx on 127.0.0.1: GStreamer's hlssink2 over an
// ffmpeg transport stream, ffmpeg's segments with the first delimiter turned into filler
// data of its length, ffmpeg's segments with every delimiter gone (zero bytes before the
// next start code, as a byte stream may have them), and GStreamer's segments of a Matroska
// file, whose PES headers carry a PTS and no DTS. At 25 and 29.97 frames a second, read in
// order and by a list of seeks, each frame is ffmpeg's decode of the source picture of its
// number, none told lost and no segment said to lack pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 8;
constexpr std::size_t kBytes = 320 * 180 * 4;

enum class Writer { kHlssink2, kFirstDelimiterFiller, kNoDelimiters, kMatroskaPtsOnly };

struct Case {
    const char* name;
    Writer writer;
    bool ntsc;  // 29.97 frames a second (else 25)
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Each access unit delimiter NAL unit (a 4-byte start code, header 0x09 and its one byte)
// in the transport packets of `path` that begin a PES packet, turned into filler data of
// its length (`filler`) or into zero bytes, which a byte stream may carry before a start
// code; only the first when `first_only`. The count of those changed.
int ReplaceDelimiters(const std::string& path, bool filler, bool first_only) {
    std::string ts = kelix_test::ReadFile(path);
    const std::string delimiter("\x00\x00\x00\x01\x09", 5);
    int changed = 0;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if ((std::uint8_t(ts[at + 1]) & 0x40) == 0) continue;  // no PES packet begins
        const std::size_t found = ts.find(delimiter, at + 4);
        if (found == std::string::npos || found + 6 > at + 188) continue;
        if (filler) {
            ts[found + 4] = '\x0C';
            ts[found + 5] = '\x80';
        } else {
            std::fill(ts.begin() + std::ptrdiff_t(found), ts.begin() + std::ptrdiff_t(found + 6),
                      '\0');
        }
        ++changed;
        if (first_only) break;
    }
    kelix_test::WriteFile(path, ts);
    return changed;
}

// The video PES headers in the transport stream at `path`, and those of them with a DTS.
std::pair<int, int> PesHeaders(const std::string& path) {
    const std::string ts = kelix_test::ReadFile(path);
    int headers = 0, with_dts = 0;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if ((std::uint8_t(ts[at + 1]) & 0x40) == 0) continue;
        std::size_t payload = at + 4;
        if ((std::uint8_t(ts[at + 3]) & 0x20) != 0) payload += 1 + std::uint8_t(ts[at + 4]);
        if (payload + 9 > at + 188 ||
            ts.compare(payload, 4, std::string("\x00\x00\x01\xE0", 4)) != 0)
            continue;
        ++headers;
        if ((std::uint8_t(ts[payload + 7]) & 0x40) != 0) ++with_dts;
    }
    return {headers, with_dts};
}

// `dir`/encoded.ts (pictures only, B pictures, a key picture every 2 s) packaged by the
// case's writer as stream_0.m3u8 with its segments, and a master declaring the rate.
void Make(const std::string& dir, const Case& c) {
    const std::string rate = c.ntsc ? "30000/1001" : "25";
    const std::string gop = c.ntsc ? "60" : "50";
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    hlstest::Shell(ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=" + rate + ":duration=" +
                   std::to_string(kSeconds) + " -c:v libx264 -preset veryfast -bf 3 -g " + gop +
                   " -keyint_min " + gop + " -sc_threshold 0 -f mpegts encoded.ts");
    const std::string gstreamer = "cd '" + dir + "' && GST_REGISTRY='" + dir +
                                  "/gst-registry.bin' timeout 120 gst-launch-1.0 -q filesrc ";
    const std::string sink =
        " ! h264parse ! hlssink2 location=stream_0_%05d.ts playlist-location=stream_0.m3u8 "
        "target-duration=2 playlist-length=0 max-files=0 send-keyframe-requests=false 2>&1";
    int status = 0;
    switch (c.writer) {
        case Writer::kHlssink2:
            // hlssink2 may not end after its stream: the playlist's end mark is the proof.
            kelix_test::CommandOutput(gstreamer + "location=encoded.ts ! tsdemux" + sink, &status);
            break;
        case Writer::kMatroskaPtsOnly:
            hlstest::Shell(ffmpeg + "-i encoded.ts -c copy source.mkv");
            kelix_test::CommandOutput(gstreamer + "location=source.mkv ! matroskademux" + sink,
                                      &status);
            break;
        case Writer::kFirstDelimiterFiller:
        case Writer::kNoDelimiters: {
            hlstest::Shell(ffmpeg +
                           "-i encoded.ts -c copy -f hls -hls_playlist_type vod -hls_time 2 "
                           "-hls_segment_filename 'stream_0_%d.ts' stream_0.m3u8");
            const bool first_only = c.writer == Writer::kFirstDelimiterFiller;
            for (int k = 0; fs::exists(dir + "/stream_0_" + std::to_string(k) + ".ts"); ++k) {
                const int changed = ReplaceDelimiters(
                    dir + "/stream_0_" + std::to_string(k) + ".ts", first_only, first_only);
                ASSERT_GT(changed, 0) << k;
                if (first_only) break;
            }
            break;
        }
    }
    ASSERT_NE(hlstest::FileText(dir + "/stream_0.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
    kelix_test::WriteFile(dir + "/master.m3u8",
                          std::string("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,"
                                      "RESOLUTION=320x180,FRAME-RATE=") +
                              (c.ntsc ? "29.970" : "25.000") + "\nstream_0.m3u8\n");
}

class ImportHostAccessUnits : public importhosttest::ImportHostHls,
                              public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostAccessUnits, EveryPictureIsNamedRightInOrderAndBySeeks) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("access_units_") + c.name, [&c](const std::string& dir) { Make(dir, c); });
    ServeWholeAndEdited(made, [](const std::string&) {});
    ASSERT_FALSE(HasFatalFailure());
    if (c.writer == Writer::kMatroskaPtsOnly) {
        // The case's point: no picture's PES header carries a DTS, B pictures' included.
        const auto [pictures, with_dts] = PesHeaders(made + "/stream_0_00001.ts");
        EXPECT_GT(pictures, 40);
        EXPECT_EQ(with_dts, 0);
    }
    // The source's pictures as ffmpeg decodes them.
    const std::string whole = Ffmpeg("-i '" + made +
                                     "/encoded.ts' -fps_mode passthrough -pix_fmt bgra "
                                     "-f rawvideo -");
    const int frames = int(whole.size() / kBytes);
    ASSERT_GE(frames, kSeconds * 25);
    const std::string video = folder_.Join("v.bgra");
    const std::string info = std::string("info width=320 height=180 rate=") +
                             (c.ntsc ? "30000/1001" : "25/1") +
                             " frames=" + std::to_string(frames) + " ";

    // In order.
    int status = 1;
    const std::string out = Host("open '" + Url("whole/master.m3u8") + "' --frames " +
                                     std::to_string(frames) + " --dump-video " + video,
                                 &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(info), std::string::npos) << out;
    EXPECT_EQ(importhosttest::LostFrames(out), std::vector<int>{}) << out;
    EXPECT_EQ(out.find("event type="), std::string::npos) << out;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole,
                                            importhosttest::FirstFrames(frames), kBytes))
        << out;

    // By a list of seeks, back and forth, and a first seek into the middle of a group.
    const std::vector<std::vector<int>> lists = {
        {frames / 2 + 7}, {120, 0, 1, 49, 50, 51, 98, 100, 2, frames - 1, 75, 25, 150, 3}};
    for (const std::vector<int>& seeks : lists) {
        std::string list;
        for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
        const std::string run = Host(
            "open '" + Url("whole/master.m3u8") + "' --seek " + list + " --dump-video " + video,
            &status);
        EXPECT_EQ(status, 0) << list << "\n" << run;
        EXPECT_EQ(importhosttest::LostFrames(run), std::vector<int>{}) << list << "\n" << run;
        EXPECT_EQ(run.find("event type="), std::string::npos) << list << "\n" << run;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole, seeks, kBytes))
            << list << "\n"
            << run;
    }
}

// clang-format off
const Case kCases[] = {
    {"hlssink2_25", Writer::kHlssink2, false},
    {"hlssink2_2997", Writer::kHlssink2, true},
    {"first_delimiter_filler_25", Writer::kFirstDelimiterFiller, false},
    {"first_delimiter_filler_2997", Writer::kFirstDelimiterFiller, true},
    {"no_delimiters_25", Writer::kNoDelimiters, false},
    {"no_delimiters_2997", Writer::kNoDelimiters, true},
    {"matroska_pts_only_25", Writer::kMatroskaPtsOnly, false},
    {"matroska_pts_only_2997", Writer::kMatroskaPtsOnly, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostAccessUnits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
