// A master whose picture rendition GStreamer's hlssink2 packaged (its timestamps start at
// 3600 s) and whose AUDIO rendition ffmpeg packaged from the same encoded stream (its own
// start, about 1.4 s): the two clocks lie an hour apart, and renditions whose clocks differ
// are not aligned. The pictures are imported, and the open tells, in one information event
// naming both playlists, that the sound lies nowhere on the picture's time line. The same
// sound beside ffmpeg's own picture rendition is laid by the timestamps, without that event.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using importhosttest::ImportHostHls;

constexpr int kFrames = 100;  // 4 s at 25 frames a second
constexpr const char* kApart = "A sound rendition's timestamps lie nowhere on the picture's time line";

class ImportHostClocksApart : public ImportHostHls {
protected:
    // 4 s of 320x180p25 H.264 and AAC, the pictures packaged by hlssink2 as stream_0 and by
    // ffmpeg as ffmpeg_0, the sound by ffmpeg as stream_1; masters "mixed.m3u8" and
    // "ffmpeg.m3u8".
    std::string Made() {
        return hlstest::HlsMedia::Get().Folder("clocks_apart", [](const std::string& dir) {
            const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
            hlstest::Shell(ffmpeg +
                           "-f lavfi -i testsrc2=size=320x180:rate=25:duration=4 -f lavfi -i "
                           "sine=frequency=440:duration=4:sample_rate=48000 -map 0:v -map 1:a "
                           "-c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 "
                           "-c:a aac -ac 2 -f mpegts encoded.ts");
            hlstest::Shell(ffmpeg + "-i encoded.ts -map 0:v -c copy -f mpegts pictures.ts");
            hlstest::Shell(ffmpeg + "-i encoded.ts -map 0:a -c copy -f hls -hls_playlist_type vod "
                                    "-hls_time 2 -hls_segment_filename 'stream_1_%d.ts' "
                                    "stream_1.m3u8");
            hlstest::Shell(ffmpeg + "-i encoded.ts -map 0:v -c copy -f hls -hls_playlist_type vod "
                                    "-hls_time 1 -hls_segment_filename 'ffmpeg_0_%d.ts' "
                                    "ffmpeg_0.m3u8");
            // hlssink2 may not end after the end of its stream: its playlist's end is the
            // proof it wrote everything.
            int status = 0;
            kelix_test::CommandOutput(
                "cd '" + dir + "' && GST_REGISTRY='" + dir +
                    "/gst-registry.bin' timeout 120 gst-launch-1.0 -q filesrc location=pictures.ts "
                    "! tsdemux ! h264parse ! hlssink2 location=stream_0_%05d.ts "
                    "playlist-location=stream_0.m3u8 target-duration=1 playlist-length=0 "
                    "max-files=0 send-keyframe-requests=false 2>&1",
                &status);
            kelix_test::WriteFile(dir + "/mixed.m3u8",
                                  importhosttest::SoundMaster("stream_0.m3u8", "stream_1.m3u8"));
            kelix_test::WriteFile(dir + "/ffmpeg.m3u8",
                                  importhosttest::SoundMaster("ffmpeg_0.m3u8", "stream_1.m3u8"));
        });
    }
};

TEST_F(ImportHostClocksApart, SoundOnAnotherClockIsToldNamingBothRenditions) {
    const std::string made = Made();
    ASSERT_NE(hlstest::FileText(made + "/stream_0.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
    const std::string dir = peer_->Get("root") + "/apart";
    fs::copy(made, dir, fs::copy_options::recursive);
    const std::string expected =
        Ffmpeg("-i '" + made + "/pictures.ts' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const std::size_t bytes = 320 * 180 * 4;
    ASSERT_EQ(expected.size(), kFrames * bytes);
    struct Case {
        const char* master;
        bool apart;
    };
    for (const Case c : {Case{"mixed.m3u8", true}, Case{"ffmpeg.m3u8", false}}) {
        SCOPED_TRACE(c.master);
        const std::string video = folder_.Join(std::string(c.master) + ".bgra");
        int status = 1;
        const std::string out =
            Host("open '" + Url(std::string("apart/") + c.master) + "' --frames " +
                     std::to_string(kFrames) + " --dump-video " + video +
                     " --audio-seconds 4 --dump-audio " + folder_.Join("a.f32"),
                 &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected,
                                                importhosttest::FirstFrames(kFrames), bytes));
        if (!c.apart) {
            EXPECT_EQ(out.find(kApart), std::string::npos) << out;
            continue;
        }
        // One event, naming the sound's playlist and the picture's, and how far apart.
        std::size_t events = 0;
        std::string line;
        for (std::size_t at = out.find("\nevent "); at != std::string::npos;
             at = out.find("\nevent ", at + 1)) {
            // An event's text may run over several lines: it ends at its closing quote.
            const std::string text = out.substr(at + 1, out.find("\"\n", at + 1) - at - 1);
            if (text.find(kApart) == std::string::npos) continue;
            ++events;
            line = text;
        }
        EXPECT_EQ(events, 1u) << out;
        EXPECT_NE(line.find("Sound: " + Url("apart/stream_1.m3u8")), std::string::npos) << line;
        EXPECT_NE(line.find("Picture: " + Url("apart/stream_0.m3u8")), std::string::npos) << line;
        EXPECT_NE(line.find(" s before the first picture"), std::string::npos) << line;
    }
}

}  // namespace
