// The import host program against presentations whose sound and pictures start at
// different times, served by nginx on 127.0.0.1: the sound lies on the pictures' time
// line by the renditions' own timestamps (host time 0 is the first picture). The judge
// is a 1 kHz burst at a known time of ffmpeg's source, whose onset in the host's sound
// must land within 48 samples of where that time lies on the clip; a second burst near
// the end shows that the sound runs to the clip's end, and the length the host is told
// is where the sound's last unit ends on the pictures' time line (sound that starts
// late keeps its end).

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
constexpr long kTolerance = 48;  // samples
// The sound of every rendition but the short ones below: 8 s, bursts at these seconds
// of the source.
constexpr double kSound = 8.0;
constexpr double kBursts[] = {4.5, 7.0};

const std::string kFf = "ffmpeg -nostdin -hide_banner -v error -y ";

// ffmpeg's expression of silence but for 50 ms of 1 kHz at each of `times` (seconds).
std::string Bursts(const double (&times)[2]) {
    std::string bursts;
    for (double at : times) {
        const std::string t = std::to_string(at);
        bursts +=
            "if(between(t\\," + t + "\\," + t + "+0.05)\\,0.8*sin(2*PI*1000*(t-" + t + "))\\,0)+";
    }
    return bursts + "0";
}

// 8 s of 320x180 pictures at 25 fps (two B-frames, a key picture every 2 s segment)
// and `seconds` of stereo AAC, silent but for 50 ms of 1 kHz at each of `times`, into
// `dir`, as ffmpeg's HLS with the sound in an AUDIO rendition. `sound_input` goes before
// the sound's input (-itsoffset), `options` after the segment length.
void MakeRendition(const std::string& dir, const std::string& sound_input,
                   const std::string& options, double seconds = kSound,
                   const double (&times)[2] = kBursts) {
    const std::string bursts = Bursts(times);
    std::filesystem::create_directories(dir);
    hlstest::Shell("cd '" + dir + "' && " + kFf +
                   "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 " + sound_input +
                   "-f lavfi -i \"aevalsrc=" + bursts + ":s=48000:d=" + std::to_string(seconds) +
                   "\" -map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 2 -g 50 "
                   "-keyint_min 50 -sc_threshold 0 -c:a aac -ac 2 -f hls -hls_playlist_type vod "
                   "-hls_time 2 " +
                   options +
                   "-master_pl_name master.m3u8 "
                   "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
    hlstest::DeclareRate(dir);
}

// A master playlist of the pictures and the sound of two media playlists.
// The picture playlist of `dir` without its first segment, as a live window or a
// trimmed presentation lists it (EXT-X-MEDIA-SEQUENCE 1), and a master of it and the
// untouched sound playlist.
void StartPicturesOneSegmentLater(const std::string& dir) {
    std::string text = hlstest::FileText(dir + "/stream_0.m3u8");
    text =
        std::regex_replace(text, std::regex("#EXT-X-MEDIA-SEQUENCE:0"), "#EXT-X-MEDIA-SEQUENCE:1");
    text = std::regex_replace(text, std::regex("#EXTINF:[^\\n]*\\nstream_00[.][a-z0-9]+\\n"), "");
    kelix_test::WriteFile(dir + "/later_0.m3u8", text);
    kelix_test::WriteFile(dir + "/later.m3u8",
                          importhosttest::SoundMaster("later_0.m3u8", "stream_1.m3u8"));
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
    kelix_test::WriteFile(
        dir + "/ts_pictures_fmp4_sound.m3u8",
        importhosttest::SoundMaster("ts_clock/stream_0.m3u8", "fmp4/stream_1.m3u8"));
    kelix_test::WriteFile(
        dir + "/fmp4_pictures_ts_sound.m3u8",
        importhosttest::SoundMaster("fmp4/stream_0.m3u8", "ts_clock/stream_1.m3u8"));
}

// Sound shorter than the pictures and 3 s later than them, each in a sub-folder:
//   ts_4s, fmp4_4s  4 s of sound (bursts at 1 and 3.5 s of it): it ends at 7 s of 8
//   ts_2s, fmp4_2s  2 s of sound (bursts at 0.5 and 1.5 s): it starts after a whole
//                   listed length of itself, on the pictures' clock all the same
constexpr double kLateBursts4[] = {1.0, 3.5};
constexpr double kLateBursts2[] = {0.5, 1.5};
void MakeLate(const std::string& dir) {
    MakeRendition(dir + "/ts_4s", "-itsoffset 3 ", "", 4.0, kLateBursts4);
    MakeRendition(dir + "/fmp4_4s", "-itsoffset 3 ", "-hls_segment_type fmp4 ", 4.0, kLateBursts4);
    MakeRendition(dir + "/ts_2s", "-itsoffset 3 ", "", 2.0, kLateBursts2);
    MakeRendition(dir + "/fmp4_2s", "-itsoffset 3 ", "-hls_segment_type fmp4 ", 2.0, kLateBursts2);
}

// The same pictures and sound with two sound renditions of it, the first (DEFAULT=YES)
// in a coding that is not decoded, the second AAC; only_first.m3u8 lists the first
// alone. Each in a sub-folder: ts_ac3, fmp4_ac3, ts_mp3, fmp4_mp3.
void MakeCodings(const std::string& dir) {
    const std::string bursts = Bursts(kBursts);
    for (const char* type : {"ts", "fmp4"}) {
        for (const auto& [name, encoder] :
             {std::pair{"ac3", "ac3"}, std::pair{"mp3", "libmp3lame"}}) {
            const std::string sub = dir + "/" + type + "_" + name;
            std::filesystem::create_directories(sub);
            hlstest::Shell(
                "cd '" + sub + "' && " + kFf +
                "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -f lavfi -i \"aevalsrc=" +
                bursts +
                ":s=48000:d=8\" -map 0:v -map 1:a -map 1:a -c:v libx264 -preset veryfast -bf 2 "
                "-g 50 -keyint_min 50 -sc_threshold 0 -c:a:0 " +
                encoder + " -c:a:1 aac -ac 2 -f hls -hls_playlist_type vod -hls_time 2 " +
                (std::string(type) == "fmp4" ? "-hls_segment_type fmp4 " : "") +
                "-master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud "
                "a:0,agroup:aud,default:yes a:1,agroup:aud' stream_%v.m3u8");
            const std::string text = hlstest::DeclareRate(sub);
            kelix_test::WriteFile(
                sub + "/only_first.m3u8",
                std::regex_replace(
                    text, std::regex("#EXT-X-MEDIA:[^\\n]*stream_2[.]m3u8[^\\n]*\\n"), ""));
        }
    }
}

struct Case {
    const char* name;
    const char* master;
    double start;  // the source's time at the first picture
    double shift;  // how much later than the pictures the sound was made to start
    int frames;
    double sound = kSound;  // seconds of the sound's source
    const double (&bursts)[2] = kBursts;
};

const Case kCases[] = {
    {"ts", "ts/master.m3u8", 0.0, 0.0, 200},
    {"fmp4", "fmp4/master.m3u8", 0.0, 0.0, 200},
    {"ts_pictures_fmp4_sound", "ts_pictures_fmp4_sound.m3u8", 0.0, 0.0, 200},
    {"fmp4_pictures_ts_sound", "fmp4_pictures_ts_sound.m3u8", 0.0, 0.0, 200},
    {"ts_sound_half_a_second_late", "ts_late/master.m3u8", 0.0, 0.5, 200},
    {"ts_pictures_one_segment_later", "ts/later.m3u8", 2.0, 0.0, 150},
    {"fmp4_pictures_one_segment_later", "fmp4/later.m3u8", 2.0, 0.0, 150},
    {"ts_4s_of_sound_3s_late", "late/ts_4s/master.m3u8", 0.0, 3.0, 200, 4.0, kLateBursts4},
    {"fmp4_4s_of_sound_3s_late", "late/fmp4_4s/master.m3u8", 0.0, 3.0, 200, 4.0, kLateBursts4},
    {"ts_2s_of_sound_3s_late", "late/ts_2s/master.m3u8", 0.0, 3.0, 200, 2.0, kLateBursts2},
    {"fmp4_2s_of_sound_3s_late", "late/fmp4_2s/master.m3u8", 0.0, 3.0, 200, 2.0, kLateBursts2},
    // The AAC rendition is the clip's sound when the DEFAULT=YES one is not decoded.
    {"ts_ac3_default_beside_aac", "codings/ts_ac3/master.m3u8", 0.0, 0.0, 200},
    {"fmp4_ac3_default_beside_aac", "codings/fmp4_ac3/master.m3u8", 0.0, 0.0, 200},
    {"ts_mp3_default_beside_aac", "codings/ts_mp3/master.m3u8", 0.0, 0.0, 200},
    {"fmp4_mp3_default_beside_aac", "codings/fmp4_mp3/master.m3u8", 0.0, 0.0, 200},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ImportHostSoundTimeline : public importhosttest::ImportHostHls,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostSoundTimeline, TheBurstLandsAtItsTimeOnThePictures) {
    const Case& c = GetParam();
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("sound_timeline", MakeAll),
                          peer_->Get("root") + "/timeline",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("sound_timeline_late", MakeLate),
                          peer_->Get("root") + "/timeline/late",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("sound_codings", MakeCodings),
                          peer_->Get("root") + "/timeline/codings",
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
    // The sound lasts to its end on the pictures' time line (the last AAC frame, up to
    // 1,024 samples past the source's end), no further than the pictures (and the 0.4
    // of a frame the host is given past them).
    const double end = std::min(c.shift - c.start + c.sound, c.frames / 25.0 + 0.4 / 25.0);
    const long wanted_length = std::lround(end * kRate);
    std::smatch told;
    ASSERT_TRUE(std::regex_search(out, told, std::regex(" samples=([0-9]+)"))) << out;
    const long samples = std::stol(told[1]);
    EXPECT_GE(samples, wanted_length - kTolerance) << out;
    EXPECT_LE(samples, wanted_length + 1024 + kTolerance) << out;
    const std::string floats = kelix_test::ReadFile(audio);
    // All of it reaches the host.
    ASSERT_EQ(long(floats.size() / 8), samples) << out;
    // The burst's sample is its first value: its onset is found a few samples on.
    std::vector<long> wanted;
    for (double burst : c.bursts)
        wanted.push_back(std::lround((burst + c.shift - c.start) * kRate));
    importhosttest::ExpectBurstsAt(floats, wanted, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostSoundTimeline, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CodingCase {
    const char* name;
    const char* folder;
    const char* text;  // the information event's
};

void PrintTo(const CodingCase& c, std::ostream* os) {
    *os << c.name;
}

const CodingCase kCodingCases[] = {
    {"ts_ac3", "ts_ac3", "The sound is AC-3, which is not decoded: only AAC sound is read"},
    {"fmp4_ac3", "fmp4_ac3", "The sound is AC-3, which is not decoded: only AAC sound is read"},
    {"ts_mp3", "ts_mp3",
     "The sound is MPEG audio (MP3), which is not decoded: only AAC sound is read"},
    {"fmp4_mp3", "fmp4_mp3",
     "The sound is MPEG audio (MP3), which is not decoded: only AAC sound is read"},
};

class ImportHostSoundNotDecoded : public importhosttest::ImportHostHls,
                                  public ::testing::WithParamInterface<CodingCase> {};

// A master whose only sound is in a coding that is not decoded: the pictures come (as
// ffmpeg decodes them), without sound, and an information event names the coding.
TEST_P(ImportHostSoundNotDecoded, ThePicturesComeAloneWithAnEventNamingTheCoding) {
    const CodingCase& c = GetParam();
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("sound_codings", MakeCodings),
                          peer_->Get("root") + "/codings",
                          std::filesystem::copy_options::recursive);
    const std::string folder = "codings/" + std::string(c.folder);
    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    const std::string out =
        Host("open '" + Url(folder + "/only_first.m3u8") + "' --frames 25 --dump-video " + video,
             &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=180 rate=25/1 frames=200 audio_rate=0 channels=0 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("event type=1 title=\"ZEL Importer message\" text=\"" + std::string(c.text) +
                       "\""),
              std::string::npos)
        << out;
    const std::string expected = Ffmpeg("-i '" + Url(folder + "/stream_0.m3u8") +
                                        "' -frames:v 25 -pix_fmt bgra -f rawvideo -");
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected,
                                            importhosttest::FirstFrames(25), 320 * 180 * 4));
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostSoundNotDecoded, ::testing::ValuesIn(kCodingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
