// The import host against master playlists whose variants are not all pictures, served
// by nginx on 127.0.0.1: the picture is the first variant that carries one (every picture
// as ffmpeg decodes that variant's playlist), a master of sound alone says so, a variant
// that is another master is refused by name, and the DEFAULT=YES rendition is stream 0.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kFf = "ffmpeg -nostdin -hide_banner -v error -y ";
const std::string kPicture = "-f lavfi -i testsrc2=size=640x360:rate=25:duration=4 ";
const std::string kCodings = "-c:v libx264 -preset ultrafast -g 50 -c:a aac -ac 2 ";
const std::string kHls = "-f hls -hls_playlist_type vod -hls_time 2 -master_pl_name master.m3u8 ";

std::string Tone(int hz) {
    return "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":duration=4:sample_rate=48000 ";
}

// The presentations, made on first use into `dir`:
//   sound_first, sound_first_fmp4  4 s of 640x360p25 and a 440 Hz rendition; ffmpeg's
//                                  master lists the sound's own variant (CODECS="mp4a.40.2")
//                                  before the picture's (stream_1.m3u8)
//   sound_variant, sound_variant_fmp4
//                                  the 440 Hz sound alone (-vn), its one variant without an
//                                  AUDIO group (stream_0.m3u8)
//   tones                          the same picture with renditions of 440, 660 and 880 Hz
void Make(const std::string& name, const std::string& dir) {
    const std::string ff = "cd '" + dir + "' && " + kFf;
    if (name == "sound_first" || name == "sound_first_fmp4") {
        hlstest::Shell(ff + kPicture + Tone(440) + "-map 0:v -map 1:a " + kCodings + kHls +
                       (name == "sound_first_fmp4" ? "-hls_segment_type fmp4 " : "") +
                       "-var_stream_map 'a:0,agroup:aud v:0,agroup:aud' stream_%v.m3u8");
    } else if (name == "sound_variant" || name == "sound_variant_fmp4") {
        hlstest::Shell(ff + kPicture + Tone(440) + "-vn -c:a aac -ac 2 " + kHls +
                       (name == "sound_variant_fmp4" ? "-hls_segment_type fmp4 " : "") +
                       "-var_stream_map 'a:0' stream_%v.m3u8");
    } else if (name == "tones") {
        hlstest::Shell(ff + kPicture + Tone(440) + Tone(660) + Tone(880) +
                       "-map 0:v -map 1:a -map 2:a -map 3:a " + kCodings + kHls +
                       "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud a:1,agroup:aud "
                       "a:2,agroup:aud' stream_%v.m3u8");
    } else {
        throw std::runtime_error("no recipe for " + name);
    }
}

class ImportHostVariants : public importhosttest::ImportHostHls {
protected:
    // The presentation in the server's root as `as`; its folder there.
    std::string Serve(const std::string& name, const std::string& as) {
        const std::string made = hlstest::HlsMedia::Get().Folder(
            "variants_" + name, [name](const std::string& dir) { Make(name, dir); });
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::copy(made, dir, fs::copy_options::recursive);
        return dir;
    }
    static void Edit(const std::string& path, const std::string& pattern,
                     const std::string& replacement) {
        const std::string text = hlstest::FileText(path);
        const std::string edited = std::regex_replace(text, std::regex(pattern), replacement);
        ASSERT_NE(edited, text) << pattern;
        kelix_test::WriteFile(path, edited);
    }
};

// How the test changes ffmpeg's master before the host opens it.
enum class Master {
    kAsMade,
    kResolutionOnly,  // no CODECS anywhere: the picture's RESOLUTION tells
    kNoClaims,        // neither CODECS nor RESOLUTION: the segments tell
    kSoundOnly,       // the picture's variant taken out
    kNested,          // the picture's variant is a copy of the master
    kCycle,           // the picture's variant is a master whose variant is this master
    kClaimedWithoutPicture,  // the picture's variant names the sound's playlist
    kVideoRendition,         // an EXT-X-MEDIA TYPE=VIDEO rendition beside the variants
    kSoundClaimsPicture,     // the sound's own variant, no AUDIO group, says it is a picture
};

struct VariantCase {
    const char* name;
    const char* presentation;
    Master master;
    const char* info;   // the info line's start; "" when refused
    const char* event;  // text an event carries ("" for none)
};

void PrintTo(const VariantCase& c, std::ostream* out) {
    *out << c.name;
}

const char kPictureInfo[] =
    "info width=640 height=360 rate=25/1 frames=100 audio_rate=48000 "
    "channels=2 ";
const char kNoPicture[] =
    "No variant of the master playlist carries a picture: the clip is imported as sound only";
const char kNestedMaster[] =
    "A variant or rendition of the master playlist is itself a master playlist: nested master "
    "playlists are not read";

const char kClaimedNotRead[] =
    "The picture variant of the master playlist is left out: its playlist names a picture "
    "(CODECS or RESOLUTION) but no picture is read from its segments; the clip is imported as "
    "sound only\nVariant: http://127.0.0.1:";
const char kVideoRenditionLeftOut[] =
    "A VIDEO rendition of the master playlist (EXT-X-MEDIA TYPE=VIDEO) is left out: the picture "
    "is read from its variant's own playlist only\nRendition: \"angle\" http://127.0.0.1:";

const VariantCase kVariantCases[] = {
    {"sound_first", "sound_first", Master::kAsMade, kPictureInfo, ""},
    {"sound_first_fmp4", "sound_first_fmp4", Master::kAsMade, kPictureInfo, ""},
    {"resolution_only", "sound_first", Master::kResolutionOnly, kPictureInfo, ""},
    {"no_claims", "sound_first", Master::kNoClaims, kPictureInfo, ""},
    {"no_claims_fmp4", "sound_first_fmp4", Master::kNoClaims, kPictureInfo, ""},
    {"sound_only", "sound_first", Master::kSoundOnly,
     "info width=0 height=0 rate=0/0 frames=0 audio_rate=48000 channels=2 ", kNoPicture},
    {"nested", "sound_first", Master::kNested, "", kNestedMaster},
    {"cycle", "sound_first_fmp4", Master::kCycle, "", kNestedMaster},
    {"claimed_without_picture", "sound_first", Master::kClaimedWithoutPicture,
     "info width=0 height=0 rate=0/0 frames=0 audio_rate=48000 channels=2 ", kClaimedNotRead},
    {"video_rendition", "sound_first_fmp4", Master::kVideoRendition, kPictureInfo,
     kVideoRenditionLeftOut},
    {"claimed_without_picture_fmp4", "sound_first_fmp4", Master::kClaimedWithoutPicture,
     "info width=0 height=0 rate=0/0 frames=0 audio_rate=48000 channels=2 ", kClaimedNotRead},
    // The variant's own segments are the sound.
    {"sound_claims_picture", "sound_variant", Master::kSoundClaimsPicture,
     "info width=0 height=0 rate=0/0 frames=0 audio_rate=48000 channels=2 ", kClaimedNotRead},
    {"sound_claims_picture_fmp4", "sound_variant_fmp4", Master::kSoundClaimsPicture,
     "info width=0 height=0 rate=0/0 frames=0 audio_rate=48000 channels=2 ", kClaimedNotRead},
};

// The tone of the host's sound (channel 0 of interleaved stereo floats), from its sign
// changes over a second from 0.5 s on.
double ToneOf(const std::string& floats) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const size_t frames = floats.size() / 8;
    if (frames < 72000) return 0;
    int changes = 0;
    for (size_t i = 24001; i < 72000; ++i) changes += (f[2 * i] >= 0) != (f[2 * (i - 1)] >= 0);
    return changes / 2.0;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class PictureVariant : public ImportHostVariants,
                       public ::testing::WithParamInterface<VariantCase> {};

TEST_P(PictureVariant, IsTheFirstThatCarriesOneOrTheOpenSaysWhy) {
    const VariantCase& c = GetParam();
    const std::string dir = Serve(c.presentation, c.name);
    const std::string master = dir + "/master.m3u8";
    const std::string picture_variant =
        "#EXT-X-STREAM-INF:[^\\n]*RESOLUTION[^\\n]*\\nstream_1[.]m3u8\\n";
    switch (c.master) {
        case Master::kAsMade:
            break;
        case Master::kResolutionOnly:
            Edit(master, ",CODECS=\"[^\"]*\"", "");
            break;
        case Master::kNoClaims:
            Edit(master, ",CODECS=\"[^\"]*\"", "");
            Edit(master, ",RESOLUTION=[0-9x]+", "");
            break;
        case Master::kSoundOnly:
            Edit(master, picture_variant, "");
            break;
        case Master::kNested:
            fs::copy_file(master, dir + "/inner.m3u8");
            Edit(master, "\\nstream_1[.]m3u8\\n", "\ninner.m3u8\n");
            break;
        case Master::kCycle:
            fs::copy_file(master, dir + "/other.m3u8");
            Edit(master, "\\nstream_1[.]m3u8\\n", "\nother.m3u8\n");
            Edit(dir + "/other.m3u8", "\\nstream_1[.]m3u8\\n", "\nmaster.m3u8\n");
            break;
        case Master::kClaimedWithoutPicture:
            Edit(master, "\\nstream_1[.]m3u8\\n", "\nstream_0.m3u8\n");
            break;
        case Master::kSoundClaimsPicture:
            Edit(master, "CODECS=\"mp4a[.]40[.]2\"",
                 "CODECS=\"avc1.64001e,mp4a.40.2\",RESOLUTION=640x360");
            break;
        case Master::kVideoRendition:
            Edit(master, "#EXTM3U\n",
                 "#EXTM3U\n#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"cam\",NAME=\"angle\","
                 "URI=\"angle.m3u8\"\n");
            break;
    }
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 0;
    const std::string out =
        Host("open '" + Url(std::string(c.name) + "/master.m3u8") + "' --frames 100 --dump-video " +
                 video + " --audio-seconds 2 --dump-audio " + audio,
             &status);
    if (*c.event) {
        // Said once, for the one open.
        EXPECT_EQ(Count(out, c.event), 1u) << out;
    } else {
        EXPECT_EQ(out.find("event "), std::string::npos) << out;
    }
    if (!*c.info) {
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
        return;
    }
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find(c.info), std::string::npos) << out;
    // Every clip carries the 440 Hz sound, whether beside the picture or alone.
    EXPECT_NEAR(ToneOf(kelix_test::ReadFile(audio)), 440, 440 * 0.03) << out;
    // The variant left out is named: the one whose playlist is the sound's.
    if (c.event == kClaimedNotRead)
        EXPECT_NE(out.find("\nVariant: " + Url(std::string(c.name) + "/stream_0.m3u8")),
                  std::string::npos)
            << out;
    if (std::string(c.info).find("width=0") != std::string::npos) return;
    const std::string expected = Ffmpeg("-i '" + Url(std::string(c.name) + "/stream_1.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t bytes = 640 * 360 * 4;
    ASSERT_EQ(expected.size(), 100 * bytes);
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected,
                                            importhosttest::FirstFrames(100), bytes));
}

INSTANTIATE_TEST_SUITE_P(Hls, PictureVariant, ::testing::ValuesIn(kVariantCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DefaultCase {
    const char* name;
    const char* defaults;    // DEFAULT of the renditions of 440, 660 and 880 Hz, in that order
    std::vector<int> tones;  // of streams 0, 1 and 2
};

void PrintTo(const DefaultCase& c, std::ostream* out) {
    *out << c.name;
}

const DefaultCase kDefaultCases[] = {
    // ffmpeg marks every rendition DEFAULT=YES: the first listed is the main sound.
    {"every_one", "YES YES YES", {440, 660, 880}},
    {"second", "NO YES NO", {660, 440, 880}},
    {"third", "NO NO YES", {880, 440, 660}},
    {"none", "NO NO NO", {440, 660, 880}},
};

class DefaultRendition : public ImportHostVariants,
                         public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultRendition, IsStreamZeroAndTheOthersFollowInOrder) {
    const DefaultCase& c = GetParam();
    const std::string dir = Serve("tones", c.name);
    std::string text = hlstest::FileText(dir + "/master.m3u8");
    std::istringstream defaults(c.defaults);
    for (int n = 1; n <= 3; ++n) {
        std::string value;
        defaults >> value;
        text = std::regex_replace(
            text, std::regex("(NAME=\"audio_" + std::to_string(n) + "\",DEFAULT=)YES"),
            "$1" + value);
    }
    kelix_test::WriteFile(dir + "/master.m3u8", text);
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const std::string audio = folder_.Join("a" + std::to_string(stream) + ".f32");
        int status = 0;
        const std::string out =
            Host("open '" + Url(std::string(c.name) + "/master.m3u8") + "' --stream-index " +
                     std::to_string(stream) + " --audio-seconds 2 --dump-audio " + audio,
                 &status);
        ASSERT_EQ(status, 0) << out;
        const double tone = ToneOf(kelix_test::ReadFile(audio));
        EXPECT_NEAR(tone, c.tones[size_t(stream)], c.tones[size_t(stream)] * 0.03) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Hls, DefaultRendition, ::testing::ValuesIn(kDefaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
