/*
 * Checks the text of a master playlist piece by piece: the header, the media lines for video,
 * audio and alpha, the CODECS value and the stream entry. The functions under test build their
 * text from the arguments alone, so no output is opened and the tests share no state. CodecsValue
 * works differently from the line builders: it returns a result code and fills a string.
 */
#include "plugins/fmp4/web/hls_master_lines.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace HlsMaster;

TEST(MasterLines, HeaderAndMediaLines) {
    EXPECT_EQ(HeaderLines("#T\n", true, true),
              "#EXTM3U\n#T\n#EXT-X-VERSION:6\n#EXT-X-INDEPENDENT-SEGMENTS\n");
    // The tag text is passed here too, yet it is left out when both flags are false, as is the
    // independent-segments line.
    EXPECT_EQ(HeaderLines("#T\n", false, false), "#EXTM3U\n#EXT-X-VERSION:6\n");
    EXPECT_EQ(
        VideoMediaLine(),
        "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"video\",NAME=\"#0\",DEFAULT=YES,AUTOSELECT=YES\n");
    // Index 0 gives DEFAULT=YES and index 1 below gives NO. With the last argument false no URI
    // attribute is written, although a playlist name is passed.
    EXPECT_EQ(AudioMediaLine(0, "en", "clip_audio0.m3u8", false),
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"#0 " + LanguageName("en") +
                  "\",DEFAULT=YES,AUTOSELECT=YES,LANGUAGE=\"en\"\n");
    EXPECT_EQ(AudioMediaLine(1, nullptr, "clip_audio1.m3u8", true),
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"#1\",DEFAULT=NO,AUTOSELECT=YES,"
              "URI=\"clip_audio1.m3u8\"\n");
    // Outside text cannot end the quoted value or add attributes.
    EXPECT_EQ(AudioMediaLine(1, "x\",URI=\"evil\nline", "a.m3u8", false),
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"#1 xURI=evilline\",DEFAULT=NO,"
              "AUTOSELECT=YES,LANGUAGE=\"xURI=evilline\"\n");
    EXPECT_EQ(
        MatteMediaLine("clip_alpha.m3u8"),
        "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"Alpha\",URI=\"clip_alpha.m3u8\"\n");
    EXPECT_EQ(LanguageName("en"), "English");
    // A code without a known name comes back unchanged.
    EXPECT_EQ(LanguageName("qqz"), "qqz");
}

// A playlist's name is written as a URI: '#' would begin a fragment, ':' a
// scheme, a space is no URI byte; an escape the URL holds stays one.
TEST(MasterLines, PlaylistNamesAreWrittenAsUris) {
    EXPECT_EQ(AudioMediaLine(0, nullptr, "take#1 a:b_audio0.m3u8", true),
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"#0\",DEFAULT=YES,AUTOSELECT=YES,"
              "URI=\"take%231%20a%3Ab_audio0.m3u8\"\n");
    // "%25" is already an escape and stays as it is, while the two raw bytes C3 A9 become
    // "%C3%A9".
    EXPECT_EQ(MatteMediaLine("50%25\xC3\xA9_alpha.m3u8"),
              "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"Alpha\",URI=\"50%25%C3%A9_alpha."
              "m3u8\"\n");
    StreamInput video;
    video.bandwidth = 1;
    video.codecs = "avc1.64001f";
    video.playlistName = "take#1_video.m3u8";
    EXPECT_EQ(StreamInfLines(video),
              "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.64001f\"\ntake%231_video.m3u8\n");
}

TEST(MasterLines, CodecsValues) {
    // The three bytes after the first give "64001f". In the ADTS header the top two bits of 0x50
    // are 01, and 1 + 1 = 2 ends "mp4a.40.2". Cut to 3 and 2 bytes, the inputs still succeed, with
    // "avc1.42001e" and "mp4a.40.2".
    const std::uint8_t sps[] = {0x67, 0x64, 0x00, 0x1F, 0xAC};
    const std::uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80};
    const std::uint8_t av1[] = "av01.0.04M.08\",x";
    struct Case {
        CodecsInput in;
        std::int32_t result;
        const char* value;
    } cases[] = {
        {{true, 16, sps, sizeof sps, nullptr, 0, true, adts, sizeof adts},
         0,
         "avc1.64001f,mp4a.40.2"},
        {{true, 16, sps, 3, nullptr, 0, false, nullptr, 0}, 0, "avc1.42001e"},
        {{false, 0, nullptr, 0, nullptr, 0, true, adts, 2}, 0, "mp4a.40.2"},
        {{true, 39, nullptr, 0, nullptr, 0, true, adts, sizeof adts}, 0, ",mp4a.40.2"},
        {{true, 40, nullptr, 0, av1, sizeof av1, false, nullptr, 0}, 0, "av01.0.04M.08x"},
        {{true, 40, nullptr, 0, av1, 1, false, nullptr, 0},
         static_cast<std::int32_t>(0xB00E0009u),
         ""},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(CodecsValue(c.in, &value), c.result) << c.value;
        // The string is compared on success alone; for the refused one-byte AV1 text the result
        // code is what counts.
        if (c.result == 0) EXPECT_EQ(value, c.value);
    }
}

TEST(MasterLines, StreamInf) {
    StreamInput video;
    video.bandwidth = 2500000;
    video.codecs = "avc1.64001f,mp4a.40.2";
    video.hasVideo = true;
    video.width = 1280;
    video.height = 720;
    // Thousandths of a frame per second: 29970 is written as 29.970, the last zero kept.
    video.frameRateMilli = 29970;
    video.hasAudio = true;
    video.playlistName = "clip_video.m3u8";
    EXPECT_EQ(StreamInfLines(video),
              "#EXT-X-STREAM-INF:BANDWIDTH=2500000,CODECS=\"avc1.64001f,mp4a.40.2\","
              "RESOLUTION=1280x720,FRAME-RATE=29.970,VIDEO=\"video\",AUDIO=\"audio\"\n"
              "clip_video.m3u8\n");
    // Without video there is no RESOLUTION, FRAME-RATE or VIDEO attribute. The playlist name is
    // left unset, which shows as "{unset}" on the URI line.
    StreamInput audio;
    audio.bandwidth = 128000;
    audio.codecs = "mp4a.40.2";
    audio.hasAudio = true;
    EXPECT_EQ(StreamInfLines(audio),
              "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\",AUDIO=\"audio\"\n{unset}\n");
}

}  // namespace
