// The import host program against presentations whose sound and pictures start at
// different times, served by nginx on 127.0.0.1: the sound lies on the pictures' time
// line by the renditions' own timestamps (host time 0 is the first picture). The judge
// is a 1 kHz burst at a known time of ffmpeg's source, whose onset in the host's sound
// must land within 48 samples of where that time lies on the clip; a second burst near
// the end shows that the sound runs to the clip's end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

constexpr long kRate = 48000;
constexpr double kBursts[] = {4.5, 7.0};  // seconds of the source
constexpr long kTolerance = 48;           // samples

const std::string kFf = "ffmpeg -nostdin -hide_banner -v error -y ";

// 8 s of 320x180 pictures at 25 fps (two B-frames, a key picture every 2 s segment)
// and stereo AAC, silent but for 50 ms of 1 kHz at each burst, into `dir`, as ffmpeg's
// HLS with the sound in an AUDIO rendition. `sound_input` goes before the sound's input
// (-itsoffset), `options` after the segment length.
void MakeRendition(const std::string& dir, const std::string& sound_input,
                   const std::string& options) {
    std::string bursts;
    for (double at : kBursts) {
        const std::string t = std::to_string(at);
        bursts +=
            "if(between(t\\," + t + "\\," + t + "+0.05)\\,0.8*sin(2*PI*1000*(t-" + t + "))\\,0)+";
    }
    bursts += "0";
    std::filesystem::create_directories(dir);
    hlstest::Shell("cd '" + dir + "' && " + kFf +
                   "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 " + sound_input +
                   "-f lavfi -i \"aevalsrc=" + bursts +
                   ":s=48000:d=8\" -map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 2 -g 50 "
                   "-keyint_min 50 -sc_threshold 0 -c:a aac -ac 2 -f hls -hls_playlist_type vod "
                   "-hls_time 2 " +
                   options +
                   "-master_pl_name master.m3u8 "
                   "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
    // ffmpeg writes no FRAME-RATE into a master playlist; the layout the source reads
    // has one.
    const std::string master = dir + "/master.m3u8";
    kelix_test::WriteFile(
        master, std::regex_replace(hlstest::FileText(master), std::regex("(RESOLUTION=[0-9x]+)"),
                                   "$1,FRAME-RATE=25.000"));
}

// A master playlist of the pictures and the sound of two media playlists.
std::string Master(const std::string& pictures, const std::string& sound) {
    return "#EXTM3U\n#EXT-X-VERSION:7\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio\",DEFAULT=YES,URI=\"" +
           sound +
           "\"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,FRAME-RATE=25.000,"
           "AUDIO=\"aud\"\n" +
           pictures + "\n";
}

// The picture playlist of `dir` without its first segment, as a live window or a
// trimmed presentation lists it (EXT-X-MEDIA-SEQUENCE 1), and a master of it and the
// untouched sound playlist.
void StartPicturesOneSegmentLater(const std::string& dir) {
    std::string text = hlstest::FileText(dir + "/stream_0.m3u8");
    text =
        std::regex_replace(text, std::regex("#EXT-X-MEDIA-SEQUENCE:0"), "#EXT-X-MEDIA-SEQUENCE:1");
    text = std::regex_replace(text, std::regex("#EXTINF:[^\\n]*\\nstream_00[.][a-z0-9]+\\n"), "");
    kelix_test::WriteFile(dir + "/later_0.m3u8", text);
    kelix_test::WriteFile(dir + "/later.m3u8", Master("later_0.m3u8", "stream_1.m3u8"));
}

// Every presentation of the table, each in a sub-folder:
//   ts        ffmpeg's ordinary transport streams (the sound's priming frame 1,024
//             samples before the first picture)
//   fmp4      the same as fragmented MP4
//   ts_clock  transport streams whose timestamps are those of the fMP4 movie time line
//             (-mpegts_copyts), so a master may mix them with `fmp4` and keep matching
//             timestamps across renditions
//   ts_late   transport streams whose sound starts 0.5 s after the pictures
// and, at the top, the masters that mix the layouts.
void MakeAll(const std::string& dir) {
    MakeRendition(dir + "/ts", "", "");
    MakeRendition(dir + "/fmp4", "", "-hls_segment_type fmp4 ");
    MakeRendition(dir + "/ts_clock", "", "-hls_segment_options mpegts_copyts=1 ");
    MakeRendition(dir + "/ts_late", "-itsoffset 0.5 ", "");
    StartPicturesOneSegmentLater(dir + "/ts");
    StartPicturesOneSegmentLater(dir + "/fmp4");
    kelix_test::WriteFile(dir + "/ts_pictures_fmp4_sound.m3u8",
                          Master("ts_clock/stream_0.m3u8", "fmp4/stream_1.m3u8"));
    kelix_test::WriteFile(dir + "/fmp4_pictures_ts_sound.m3u8",
                          Master("fmp4/stream_0.m3u8", "ts_clock/stream_1.m3u8"));
}

struct Case {
    const char* name;
    const char* master;
    double start;  // the source's time at the first picture
    double shift;  // how much later than the pictures the sound was made to start
    int frames;
};

const Case kCases[] = {
    {"ts", "ts/master.m3u8", 0.0, 0.0, 200},
    {"fmp4", "fmp4/master.m3u8", 0.0, 0.0, 200},
    {"ts_pictures_fmp4_sound", "ts_pictures_fmp4_sound.m3u8", 0.0, 0.0, 200},
    {"fmp4_pictures_ts_sound", "fmp4_pictures_ts_sound.m3u8", 0.0, 0.0, 200},
    {"ts_sound_half_a_second_late", "ts_late/master.m3u8", 0.0, 0.5, 200},
    {"ts_pictures_one_segment_later", "ts/later.m3u8", 2.0, 0.0, 150},
    {"fmp4_pictures_one_segment_later", "fmp4/later.m3u8", 2.0, 0.0, 150},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The first sample of channel 0 of the interleaved stereo `floats` at or after
// `from` whose size reaches half the burst's: its onset, a few samples into its
// first cycle (-1: none).
long Onset(const std::string& floats, long from) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const long frames = long(floats.size() / 8);
    for (long i = std::max(from, 0L); i < frames; ++i)
        if (std::fabs(f[2 * i]) >= 0.4f) return i;
    return -1;
}

class ImportHostSoundTimeline : public importhosttest::ImportHostHls,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostSoundTimeline, TheBurstLandsAtItsTimeOnThePictures) {
    const Case& c = GetParam();
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("sound_timeline", MakeAll),
                          peer_->Get("root") + "/timeline",
                          std::filesystem::copy_options::recursive);
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out = Host(
        "open '" + Url("timeline/" + std::string(c.master)) + "' --frames 1 --dump-audio " + audio,
        &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=" + std::to_string(c.frames) +
                       " audio_rate=48000 channels=2 "),
              std::string::npos)
        << out;
    const std::string floats = kelix_test::ReadFile(audio);
    // All of the clip's sound.
    ASSERT_GE(floats.size() / 8, size_t(c.frames) * kRate / 25) << out;
    long from = 0;
    for (double burst : kBursts) {
        // The burst's sample is its first value: its onset is found a few samples on.
        const long wanted = std::lround((burst + c.shift - c.start) * kRate);
        const long onset = Onset(floats, from);
        EXPECT_LE(std::labs(onset - wanted), kTolerance)
            << "burst of " << burst << " s at sample " << onset << ", wanted at " << wanted;
        from = onset + kRate / 10;
    }
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostSoundTimeline, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
