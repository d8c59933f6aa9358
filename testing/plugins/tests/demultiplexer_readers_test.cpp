/*
 * Checks the two file readers on inputs built in memory, with no files on disk. The WAV cases go
 * through a small RIFF builder and compare type, channels and usable length; the caption test
 * checks one good text in full and then the line number reported for several broken ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/plugins/pcm_file_reader.h"
#include "testing/plugins/scc_reader.h"

namespace {

using testplugins::PcmFile;

// Lowest byte first: Le(48000, 4), or 0xBB80, gives 80 BB 00 00.
std::string Le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A RIFF file with a 16-byte format chunk and `data` as samples.
std::string Wav(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                const std::string& data) {
    // The derived fields are bytes per second and bytes per frame: 16-bit stereo at 48000 Hz gives
    // 192000 and 4.
    std::string fmt = Le(tag, 2) + Le(channels, 2) + Le(rate, 4) +
                      Le(rate * channels * bits / 8, 4) + Le(channels * bits / 8, 2) + Le(bits, 2);
    // The LIST chunk ahead of the format makes the reader step over a chunk it does not need. With
    // it the samples start at byte 54, after 12 bytes of RIFF header, 10 of LIST, 24 of format and
    // 8 of data header.
    std::string body = "WAVE" + std::string("LIST") + Le(2, 4) + "xy" + "fmt " + Le(16, 4) + fmt +
                       "data" + Le(static_cast<std::uint32_t>(data.size()), 4) + data;
    return "RIFF" + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(PcmFileReader, KnowsTheFormsOfTheTestInputs) {
    const struct {
        const char* what;
        std::string name;
        std::string bytes;
        bool known;
        std::int32_t type;
        std::int32_t channels;
        std::uint64_t length;
    } cases[] = {
        {"16-bit stereo", "a.wav", Wav(1, 2, 48000, 16, std::string(8, 'x')), true, 1, 2, 8},
        {"24-bit, a partial frame dropped", "a.wav", Wav(1, 2, 44100, 24, std::string(8, 'x')),
         true, 2, 2, 6},
        {"32-bit mono", "a.wav", Wav(1, 1, 48000, 32, std::string(4, 'x')), true, 3, 1, 4},
        {"float", "a.wav", Wav(3, 2, 48000, 32, std::string(8, 'x')), true, 15, 2, 8},
        {"8-bit refused", "a.wav", Wav(1, 2, 48000, 8, std::string(8, 'x')), false, 0, 0, 0},
        {"no channels", "a.wav", Wav(1, 0, 48000, 16, std::string(8, 'x')), false, 0, 0, 0},
        {"data size past the end", "a.wav", Wav(1, 2, 48000, 16, std::string(8, 'x')).substr(0, 60),
         true, 1, 2, 4},
        {"not RIFF", "a.wav", std::string(64, 'x'), false, 0, 0, 0},
        {"raw 24-bit big-endian", "a.s24be", std::string(13, 'x'), true, 5, 2, 12},
        {"raw 32-bit big-endian", "b.s32be", std::string(16, 'x'), true, 6, 2, 16},
    };
    // Lengths count whole frames. The file cut at 60 bytes keeps 6 of its 8 sample bytes, and so
    // one 4-byte frame; 13 raw bytes of 24-bit stereo hold two 6-byte frames, or 12.
    for (const auto& c : cases) {
        PcmFile file;
        EXPECT_EQ(testplugins::ReadPcmFile(c.name, c.bytes, &file), c.known) << c.what;
        // A refused file promises nothing about the fields, so the zeros in those cases are not
        // compared.
        if (!c.known) continue;
        EXPECT_EQ(file.audioType, c.type) << c.what;
        EXPECT_EQ(file.channels, c.channels) << c.what;
        EXPECT_EQ(file.dataLength, c.length) << c.what;
    }
}

TEST(SccReader, OneCaptionPerLine) {
    std::vector<testplugins::CaptionLine> lines;
    int bad = 0;
    // One text covers CRLF and plain endings, blank lines, a tab as separator, the drop-frame
    // semicolon and hex digits in both cases.
    ASSERT_TRUE(testplugins::ReadSccText(
        "Scenarist_SCC V1.0\r\n\r\n01:02:03:04\t9420 94ae\r\n\r\n23:59:59;29 c1C2\n", &lines,
        &bad));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].timecode, 0x01020304u);
    EXPECT_EQ(lines[0].bytes, (std::vector<std::uint8_t>{0x94, 0x20, 0x94, 0xAE}));
    EXPECT_EQ(lines[1].timecode, 0x23595929u);
    EXPECT_EQ(lines[1].bytes, (std::vector<std::uint8_t>{0xC1, 0xC2}));
    const struct {
        const char* text;
        int badLine;
    } broken[] = {
        {"h\n01:02:03:04 942\n", 2},  {"h\n01:02:03:04 9420\n1:02:03:04 9420\n", 3},
        {"h\n01:02:03:0x 9420\n", 2}, {"h\n01-02:03:04 9420\n", 2},
        {"h\n01:02:03:04 94g0\n", 2},
    };
    for (const auto& b : broken) {
        // ReadSccText appends, and the second case leaves its good line behind.
        lines.clear();
        EXPECT_FALSE(testplugins::ReadSccText(b.text, &lines, &bad)) << b.text;
        EXPECT_EQ(bad, b.badLine) << b.text;
    }
}

}  // namespace
