// The import host program against fragmented-MP4 presentations served by nginx on
// 127.0.0.1, where the sound's placing and layout come from the initialisation section:
// 5.1 AAC (the sample entry says 2 channels, the AAC configuration 6), the edit lists
// of ffmpeg's presentations and of this system's own HLS-MP4 export (a click on frame N
// lands on frame N's sample), and a first media segment whose samples cannot be read.
// The judge is ffmpeg's decode of the same URLs: its pictures, and its sound from the
// time its first picture shows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/ffmpeg_sound.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 100;  // 4 s at 25 fps
constexpr int kClickFrame = 40;
constexpr long kPerFrame = 1920;  // samples of a frame at 48 kHz
const std::string kFf = "ffmpeg -nostdin -hide_banner -v error -y ";
const std::string kHls =
    "-f hls -hls_playlist_type vod -hls_time 2 -hls_segment_type fmp4 "
    "-master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' "
    "stream_%v.m3u8";

// 320x180 pictures with B-frames and AAC sound: a sine in 5.1, or silence with a
// click on frame kClickFrame's first sample in stereo.
void MakeFfmpeg(const std::string& name, const std::string& dir) {
    const std::string sound =
        name == "surround"
            ? "-f lavfi -i sine=frequency=440:duration=4:sample_rate=48000 -ac 6 "
            : "-f lavfi -i \"aevalsrc=if(eq(n\\," + std::to_string(kClickFrame * kPerFrame) +
                  ")\\,0.9\\,0):s=48000:d=4\" -ac 2 ";
    hlstest::Shell("cd '" + dir + "' && " + kFf +
                   "-f lavfi -i testsrc2=size=320x180:rate=25:duration=4 " + sound +
                   "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 3 -g 50 -c:a aac " + kHls);
    hlstest::DeclareRate(dir);
}

// This system's own HLS-MP4 export of silence with a click on frame kClickFrame.
void MakeExport(const std::string& dir) {
    std::string out;
    const int status = kelix_test::RunCommand(
        std::string(KELIX_EXPORTHOST) +
            " --format 1 --rate 25/1 --size 320x180 --audio 2,2 --length " +
            std::to_string(kFrames) + " --click " + std::to_string(kClickFrame) + " --export '" +
            dir + "/clip.m3u8'",
        &out, true);
    ASSERT_EQ(status, 0) << out;
}

class ImportHostFmp4Sound : public importhosttest::ImportHostHls {
protected:
    // The presentation, made once per run, copied into the server's root.
    void Serve(const std::string& name) {
        const std::string made =
            hlstest::HlsMedia::Get().Folder("fmp4_sound_" + name, [name](const std::string& dir) {
                if (name == "export") {
                    MakeExport(dir);
                } else {
                    MakeFfmpeg(name, dir);
                }
            });
        fs::copy(made, peer_->Get("root") + "/" + name, fs::copy_options::recursive);
    }
    // The first playlist of a kind ("#EXT-X-STREAM-INF" for the pictures, TYPE=AUDIO
    // for the sound) the master lists.
    std::string Listed(const std::string& name, bool sound) {
        const std::string master =
            hlstest::FileText(peer_->Get("root") + "/" + name + "/" +
                              (name == "export" ? "clip.m3u8" : "master.m3u8"));
        std::smatch m;
        if (sound) {
            EXPECT_TRUE(
                std::regex_search(master, m, std::regex("TYPE=AUDIO[^\\n]*URI=\"([^\"]+)\"")))
                << master;
        } else {
            EXPECT_TRUE(
                std::regex_search(master, m, std::regex("#EXT-X-STREAM-INF[^\\n]*\\n([^\\n]+)")))
                << master;
        }
        return m.empty() ? "" : name + "/" + m[1].str();
    }
    // ffmpeg's decode of the sound rendition from where its first picture shows, 16-bit,
    // aligned to the host's `floats` within a sample.
    std::string SoundFromFirstPicture(const std::string& pictures, const std::string& sound,
                                      const std::string& floats, int channels) {
        return hlstest::AlignToHost(
            floats,
            Ffmpeg(hlstest::SoundFromFirstPictureArguments(Url(pictures), Url(sound), 1) +
                   "-f s16le -"),
            channels);
    }
    // The host's run over the presentation: its output; pictures and sound dumped.
    std::string Import(const std::string& playlist, int* status) {
        return Host("open '" + Url(playlist) + "' --frames " + std::to_string(kFrames) +
                        " --dump-video " + folder_.Join("v.bgra") + " --dump-audio " +
                        folder_.Join("a.f32"),
                    status);
    }
    void ExpectPicturesOf(const std::string& pictures) {
        const std::string expected =
            Ffmpeg("-i '" + Url(pictures) + "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        const size_t bytes = 320 * 180 * 4;
        ASSERT_EQ(expected.size(), kFrames * bytes);
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(folder_.Join("v.bgra")),
                                                expected, importhosttest::FirstFrames(kFrames),
                                                bytes));
    }
};

// The host's sound (floats) against ffmpeg's 16-bit decode: values more than one step
// apart over what both hold (the first such index in `first`). The host's may run on
// past ffmpeg's by less than a block of padding at the end, never more.
size_t SoundDifferences(const std::string& floats, const std::string& pcm, size_t* first) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t values = std::min(floats.size() / 4, pcm.size() / 2);
    EXPECT_LE(floats.size() / 4, pcm.size() / 2 + 2048 * 6) << "more sound than ffmpeg decodes";
    size_t differing = 0;
    for (size_t i = 0; i < values; ++i) {
        if (std::fabs(f[i] * 32768.0f - float(s[i])) > 1.0f && differing++ == 0) *first = i;
    }
    return differing;
}

// The sample (per channel) of the loudest value of channel 0.
long Loudest(const std::string& floats, int channels) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const size_t frames = floats.size() / 4 / size_t(channels);
    long at = -1;
    float most = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (std::fabs(f[i * size_t(channels)]) > most) {
            most = std::fabs(f[i * size_t(channels)]);
            at = long(i);
        }
    }
    return at;
}

TEST_F(ImportHostFmp4Sound, SurroundSoundHasAllSixChannels) {
    Serve("surround");
    int status = 1;
    const std::string out = Import("surround/master.m3u8", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=100 audio_rate=48000 "
                       "channels=6 "),
              std::string::npos)
        << out;
    const std::string floats = kelix_test::ReadFile(folder_.Join("a.f32"));
    const std::string pcm =
        SoundFromFirstPicture(Listed("surround", false), Listed("surround", true), floats, 6);
    // All of it, six values a sample, as ffmpeg decodes it.
    ASSERT_GT(floats.size(), size_t(kFrames) * kPerFrame * 6 * 4 * 9 / 10);
    size_t first = 0;
    EXPECT_EQ(SoundDifferences(floats, pcm, &first), 0u) << "first at " << first;
}

// The sound is placed by the edit lists: the click on frame N is heard at frame N's
// first sample, and the sound is ffmpeg's from where the pictures start.
struct EditCase {
    const char* name;
    const char* playlist;  // what the host opens
};

class ImportHostFmp4Edits : public ImportHostFmp4Sound,
                            public ::testing::WithParamInterface<EditCase> {};

TEST_P(ImportHostFmp4Edits, TheClickLandsOnItsFrame) {
    const EditCase& c = GetParam();
    Serve(c.name);
    int status = 1;
    const std::string out = Import(std::string(c.name) + "/" + c.playlist, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=100 audio_rate=48000 "
                       "channels=2 "),
              std::string::npos)
        << out;
    const std::string floats = kelix_test::ReadFile(folder_.Join("a.f32"));
    const long click = Loudest(floats, 2);
    EXPECT_LE(std::labs(click - kClickFrame * kPerFrame), 48)
        << "click at " << click << ", frame " << kClickFrame << " starts at "
        << kClickFrame * kPerFrame;
    ExpectPicturesOf(Listed(c.name, false));
    const std::string pcm =
        SoundFromFirstPicture(Listed(c.name, false), Listed(c.name, true), floats, 2);
    size_t first = 0;
    EXPECT_EQ(SoundDifferences(floats, pcm, &first), 0u) << "first at " << first;
}

const EditCase kEditCases[] = {{"export", "clip.m3u8"}, {"click", "master.m3u8"}};

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostFmp4Edits, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A first media segment of 120 bytes whose run claims more samples than it holds (and
// a rate of 29.97 fps of its own): the open is refused with a text, not read at a
// rate the playlist does not give with pictures out of place.
TEST_F(ImportHostFmp4Sound, AFirstSegmentWhoseSamplesCannotBeReadIsRefused) {
    Serve("surround");
    const std::string first = peer_->Get("root") + "/surround/stream_00.m4s";
    // moof(traf(tfhd: default duration 3003 and size 100; tfdt; trun of 1000 samples
    // without records)), padded to 120 bytes with a free box.
    std::string bad;
    auto put = [&bad](unsigned long long v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) bad.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put(84, 4), bad += "moof", put(76, 4), bad += "traf";
    put(24, 4), bad += "tfhd", put(0x00020018, 4), put(1, 4), put(3003, 4), put(100, 4);
    put(20, 4), bad += "tfdt", put(0x01000000, 4), put(0, 8);
    put(16, 4), bad += "trun", put(0, 4), put(1000, 4);
    put(120 - bad.size(), 4), bad += "free";
    bad.resize(120, 0);
    kelix_test::WriteFile(first, bad);
    int status = 0;
    const std::string out = Import("surround/master.m3u8", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("info "), std::string::npos) << out;
    EXPECT_NE(out.find("A media segment is not a readable fragmented MP4"), std::string::npos)
        << out;
}

}  // namespace
