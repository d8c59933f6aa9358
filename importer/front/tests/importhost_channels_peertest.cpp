// The import host program against sound-only HLS presentations served by nginx on
// 127.0.0.1, where the channel count is decided: layouts without a number (quad and
// 5.0 with side channels: channelConfiguration 0 and a program config element) in
// fragmented MP4 and in transport streams, and an esds whose configuration disagrees
// with its stream. Each channel carries its own tone; the judge is ffmpeg's decode of
// the same playlist, value for value, or a refusal that names the disagreement.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct ChannelCase {
    const char* name;
    const char* segments;  // "fmp4" or "ts"
    const char* layout;    // ffmpeg's channel layout of the sound
    int esds;              // the channelConfiguration written over the esds's; -1 none
    int channels;          // what the host is given; 0: refused at open
};

// ffmpeg's sound-only presentation of 3 s: a tone of its own on each channel.
void MakeSound(const ChannelCase& c, const std::string& dir) {
    const std::string layout = c.layout;
    const int count = layout == "quad" ? 4 : layout == "stereo" ? 2 : 5;
    std::string tones;
    for (int i = 0; i < count; ++i)
        tones +=
            (i ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(220 + 110 * i) + "*t)";
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i 'aevalsrc=" + tones +
                   ":c=" + layout +
                   ":s=48000:d=3' -c:a aac -f hls -hls_playlist_type vod "
                   "-hls_time 2 " +
                   (std::string(c.segments) == "fmp4" ? "-hls_segment_type fmp4 " : "") + "a.m3u8");
}

// Writes `channel_configuration` over the AudioSpecificConfig's in the esds of an
// initialisation section: the decoder-specific information (tag 5, its length in the
// four bytes ffmpeg writes) after the box's name.
void PatchEsds(const std::string& path, int channel_configuration) {
    std::string init = hlstest::FileText(path);
    const size_t esds = init.find("esds");
    ASSERT_NE(esds, std::string::npos);
    const size_t tag = init.find(std::string("\x05\x80\x80\x80", 4), esds);
    ASSERT_NE(tag, std::string::npos);
    const size_t second = tag + 6;  // after the tag and length, the configuration's byte 1
    ASSERT_LT(second, init.size());
    init[second] =
        char((static_cast<unsigned char>(init[second]) & ~0x78) | (channel_configuration << 3));
    kelix_test::WriteFile(path, init);
}

class ImportHostChannels : public importhosttest::ImportHostHls,
                           public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ImportHostChannels, TheDecodersChannelsReachTheHost) {
    const ChannelCase& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("channels_") + c.name, [&c](const std::string& dir) { MakeSound(c, dir); });
    const std::string served = peer_->Get("root") + "/" + c.name;
    fs::copy(made, served, fs::copy_options::recursive);
    if (c.esds >= 0) PatchEsds(served + "/init.mp4", c.esds);
    const std::string url = Url(std::string(c.name) + "/a.m3u8");

    int status = 1;
    const std::string out =
        Host("open '" + url + "' --dump-audio " + folder_.Join("a.f32"), &status);
    if (c.channels == 0) {
        // ffmpeg cannot decode it either; the open says why instead of stalling.
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
        EXPECT_NE(out.find("The sound's AAC configuration does not fit its frames"),
                  std::string::npos)
            << out;
        return;
    }
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("audio_rate=48000 channels=" + std::to_string(c.channels) + " "),
              std::string::npos)
        << out;
    const std::string floats = kelix_test::ReadFile(folder_.Join("a.f32"));
    const std::string pcm = Ffmpeg("-i '" + url + "' -f s16le -");
    ASSERT_GT(pcm.size(), size_t(48000) * 2 * c.channels * 2);  // over 2 s
    // All of it, but for the padding of ffmpeg's last frame after the clip's end.
    const size_t values = std::min(floats.size() / 4, pcm.size() / 2);
    ASSERT_GT(values, pcm.size() / 2 * 99 / 100);
    EXPECT_TRUE(importhosttest::SoundIs(floats, pcm, values));
}

const ChannelCase kChannelCases[] = {
    // A program config element gives the layout: in the esds, or first in each ADTS frame.
    {"fmp4_quad", "fmp4", "quad", -1, 4},
    {"ts_quad", "ts", "quad", -1, 4},
    {"fmp4_side5", "fmp4", "5.0(side)", -1, 5},
    // An esds of one channel for a stereo stream: the decoder finds two, as ffmpeg's does.
    {"fmp4_esds_mono", "fmp4", "stereo", 1, 2},
    // An esds of 5.1 for a stereo stream decodes with neither.
    {"fmp4_esds_surround", "fmp4", "stereo", 6, 0},
};

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostChannels, ::testing::ValuesIn(kChannelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
