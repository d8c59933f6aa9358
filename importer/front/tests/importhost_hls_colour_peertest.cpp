// The import host program against presentations whose H.264 states its colour, served by
// nginx on 127.0.0.1: BT.709, BT.2020 and BT.601 matrices, limited and full range (as
// yuvj420p and as the VUI's flag on yuv420p), transport streams and fragmented MP4 from
// ffmpeg, transport streams from GStreamer's x264enc with its colorimetry caps, two
// encodes of different matrices joined, and a stream that states nothing. Every frame is
// ffmpeg's decode as tagged (which converts with the matrix and range each picture
// states), and a picture that states a matrix other than BT.601 is far from the same
// picture read as BT.601.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "importer/base/tests/host_frame_support.h"
#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

constexpr int kFrames = 50;  // 2 s at 25 frames a second, in 1 s segments
constexpr std::size_t kBytes = 320 * 180 * 4;

enum class Writer { kFfmpegTs, kFfmpegFmp4, kGstreamerTs, kJoinedTs };

struct Case {
    const char* name;
    Writer writer;
    // ffmpeg's picture options, GStreamer's colorimetry caps, or for kJoinedTs the first
    // encode's options (the second states BT.601).
    const char* colour;
    bool notBt601;  // a matrix other than BT.601 is stated (by the first pictures)
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// `dir`/encoded.ts, the source's pictures coded with the case's colour, segmented as
// stream_0.m3u8 by the case's writer, and a master declaring the rate.
void Make(const std::string& dir, const Case& c) {
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    const std::string source = "-f lavfi -i testsrc2=size=320x180:rate=25:duration=";
    const std::string x264 = " -c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 ";
    switch (c.writer) {
        case Writer::kFfmpegTs:
        case Writer::kFfmpegFmp4:
            hlstest::Shell(ffmpeg + source + "2" + x264 + c.colour + " -f mpegts encoded.ts");
            hlstest::Shell(ffmpeg + "-i encoded.ts -c copy -f hls -hls_playlist_type vod -hls_time 1 " +
                           (c.writer == Writer::kFfmpegFmp4
                                ? "-hls_segment_type fmp4 -hls_segment_filename 'stream_0_%d.m4s'"
                                : "-hls_segment_filename 'stream_0_%d.ts'") +
                           " stream_0.m3u8");
            break;
        case Writer::kJoinedTs:
            // Two encodes of a second each, their parameter sets stating different colours,
            // joined as one stream.
            hlstest::Shell(ffmpeg + source + "1" + x264 + c.colour + " -bf 0 -f h264 first.h264");
            hlstest::Shell(ffmpeg + source + "1 -vf hflip" + x264 +
                           "-colorspace smpte170m -bf 0 -f h264 second.h264");
            hlstest::Shell("cd '" + dir + "' && cat first.h264 second.h264 > joined.h264");
            hlstest::Shell(ffmpeg + "-r 25 -i joined.h264 -c copy -f mpegts encoded.ts");
            hlstest::Shell(ffmpeg + "-i encoded.ts -c copy -f hls -hls_playlist_type vod "
                                    "-hls_time 1 -hls_segment_filename 'stream_0_%d.ts' "
                                    "stream_0.m3u8");
            break;
        case Writer::kGstreamerTs: {
            const std::string gstreamer = "cd '" + dir + "' && GST_REGISTRY='" + dir +
                                          "/gst-registry.bin' timeout 120 gst-launch-1.0 -q ";
            hlstest::Shell(gstreamer +
                           "videotestsrc num-buffers=" + std::to_string(kFrames) +
                           " pattern=smpte ! video/x-raw,format=I420,width=320,height=180,"
                           "framerate=25/1,colorimetry=" +
                           c.colour +
                           " ! x264enc key-int-max=25 speed-preset=veryfast ! h264parse ! "
                           "mpegtsmux ! filesink location=encoded.ts");
            // hlssink2 may not end after its stream: the playlist's end mark is the proof.
            int status = 0;
            kelix_test::CommandOutput(
                gstreamer +
                    "filesrc location=encoded.ts ! tsdemux ! h264parse ! hlssink2 "
                    "location=stream_0_%05d.ts playlist-location=stream_0.m3u8 target-duration=1 "
                    "playlist-length=0 max-files=0 send-keyframe-requests=false 2>&1",
                &status);
            break;
        }
    }
    ASSERT_NE(hlstest::FileText(dir + "/stream_0.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
    kelix_test::WriteFile(dir + "/master.m3u8", importhosttest::OneVariantMaster("stream_0.m3u8"));
}

class ImportHostColour : public importhosttest::ImportHostHls,
                         public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostColour, EveryPictureIsConvertedWithTheColourItsStreamStates) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("colour_") + c.name, [&c](const std::string& dir) { Make(dir, c); });
    ServeWholeAndEdited(made, [](const std::string&) {});
    ASSERT_FALSE(HasFatalFailure());
    // ffmpeg's decode as tagged, and the same pictures read as BT.601.
    const std::string tagged =
        Ffmpeg("-i '" + made + "/encoded.ts' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_GE(tagged.size(), kFrames * kBytes);
    ImportWhole(Url("whole/master.m3u8"), kFrames, "v", tagged, kBytes);
    if (!c.notBt601) return;
    const std::string asBt601 =
        Ffmpeg("-i '" + made +
               "/encoded.ts' -fps_mode passthrough -vf scale=in_color_matrix=bt601 -pix_fmt bgra "
               "-f rawvideo -");
    const std::string got = kelix_test::ReadFile(folder_.Join("v.bgra"));
    ASSERT_EQ(got.size(), kFrames * kBytes);
    // The first picture states the matrix in every case (a joined stream's later ones
    // state BT.601).
    EXPECT_LT(hostframe::Psnr(got.substr(0, kBytes), asBt601.substr(0, kBytes)), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ImportHostColour,
    ::testing::Values(
        Case{"ffmpeg_ts_bt709", Writer::kFfmpegTs,
             "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709", true},
        Case{"ffmpeg_fmp4_bt709", Writer::kFfmpegFmp4,
             "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709", true},
        Case{"ffmpeg_ts_bt2020", Writer::kFfmpegTs,
             "-pix_fmt yuv420p -colorspace bt2020nc -color_primaries bt2020 -color_trc bt2020-10",
             true},
        Case{"ffmpeg_ts_bt601", Writer::kFfmpegTs,
             "-pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m "
             "-color_trc smpte170m",
             false},
        // Full range by the VUI's flag on yuv420p, with and without a matrix.
        Case{"ffmpeg_fmp4_full_bt709", Writer::kFfmpegFmp4,
             "-pix_fmt yuv420p -color_range pc -colorspace bt709 -color_primaries bt709 "
             "-color_trc bt709",
             true},
        Case{"ffmpeg_ts_full", Writer::kFfmpegTs, "-pix_fmt yuv420p -color_range pc", false},
        Case{"ffmpeg_ts_yuvj420p", Writer::kFfmpegTs, "-pix_fmt yuvj420p", false},
        Case{"gstreamer_ts_bt709", Writer::kGstreamerTs, "bt709", true},
        Case{"gstreamer_ts_bt2020", Writer::kGstreamerTs, "bt2020", true},
        Case{"gstreamer_ts_full_bt709", Writer::kGstreamerTs, "1:3:5:1", true},
        Case{"joined_bt709_then_bt601", Writer::kJoinedTs,
             "-colorspace bt709 -color_primaries bt709 -color_trc bt709", true},
        Case{"ffmpeg_ts_untagged", Writer::kFfmpegTs, "-pix_fmt yuv420p", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
