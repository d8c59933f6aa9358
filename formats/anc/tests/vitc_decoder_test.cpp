/*
 * Draws timecode words into grey pictures and checks that VITCDECODER reads them back, alone and
 * against ffmpeg. VitcBits turns a time into 90 bits, DrawLine paints them as black and white
 * cells, and Frame picks the cell width that fits the picture size. The decoder remembers the
 * lines where it found a word, so the order of Decode, Configure and Reset calls matters in
 * several tests.
 */
#include "formats/anc/vitc_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

constexpr int kBlack = 16, kWhite = 235;

struct Timecode {
    int hours, minutes, seconds, frames;
    std::uint8_t user[4];
};

// The 90 bits of a VITC word: nine groups of sync 1, 0 and eight data bits
// (least significant first), the last group holding the CRC so that the
// x^8 + 1 register ends at 0.
std::vector<int> VitcBits(const Timecode& tc, bool breakCrc = false) {
    const int units[4] = {tc.frames % 10, tc.seconds % 10, tc.minutes % 10, tc.hours % 10};
    const int tens[4] = {tc.frames / 10, tc.seconds / 10, tc.minutes / 10, tc.hours / 10};
    std::uint8_t groups[9];
    for (int i = 0; i < 4; ++i) {
        // Each time field fills two groups, units first, with the user byte split over their high
        // halves. Seconds 58 with user byte 0x5A give 0xA8 and then 0x55.
        groups[2 * i] = static_cast<std::uint8_t>(units[i] | (tc.user[i] & 0x0F) << 4);
        groups[2 * i + 1] = static_cast<std::uint8_t>(tens[i] | (tc.user[i] & 0xF0));
    }
    std::vector<int> bits;
    unsigned crc = 0;
    const auto push = [&](int b) {
        bits.push_back(b);
        // The decoder runs this same step over the bits it reads, so both must stay alike.
        crc = (crc >> 1) + (((crc & 1) ^ static_cast<unsigned>(b)) << 7);
    };
    for (int g = 0; g < 8; ++g) {
        push(1);
        push(0);
        for (int b = 0; b < 8; ++b) push(groups[g] >> b & 1);
    }
    push(1);
    push(0);
    // The register is copied first because push changes it. Feeding it its own bits, lowest first,
    // shifts in zeros and leaves 0 after eight steps; flipping one bit for breakCrc leaves a
    // remainder.
    const unsigned word = crc ^ (breakCrc ? 0x10 : 0);
    for (int b = 0; b < 8; ++b) push(static_cast<int>(word >> b & 1));
    return bits;
}

// Draws the word on one line, starting `start` samples in, bit cells `cell` wide.
void DrawLine(std::uint8_t* line, int width, const std::vector<int>& bits, double cell,
              int start = 20) {
    for (int x = 0; x < width; ++x) {
        // The cast rounds toward zero, so samples just left of start would also land in cell 0;
        // the test x >= start keeps them black.
        const int d = static_cast<int>((x - start) / cell);
        line[x] = static_cast<std::uint8_t>(x >= start && d < 90 && bits[d] ? kWhite : kBlack);
    }
}

struct Frame {
    int width, height;
    std::vector<std::uint8_t> data;
    // The grey of 128 lies under the decoder's bright limit of 160, so a line without a word has
    // no rising edge.
    Frame(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h, 128) {}
    void Draw(int line, const std::vector<int>& bits) {
        DrawLine(&data[static_cast<std::size_t>(line) * width], width, bits,
                 (height == 608 || height == 304 ? 7.44825 : 7.59571) * width / 720);
    }
};

// The first four result bytes hold two decimal digits each, so printing them in hex gives the time
// as read: 0x23 becomes "23".
std::string Text(const std::uint8_t* r) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x", r[0], r[1], r[2], r[3]);
    return text;
}

TEST(VitcDecoder, ConfigureAcceptsStandardDefinitionSizesOnly) {
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{720, 608, true},  {704, 608, true},  {720, 512, true},  {704, 512, true},
                 {360, 304, true},  {352, 256, true},  {706, 608, false}, {712, 608, false},
                 {720, 576, false}, {720, 304, false}, {360, 608, false}, {352, 512, false}};
    ICodecVITCDecoder* d = VITCDECODER<unsigned char>::Create();
    for (const Case& c : cases)
        EXPECT_EQ(d->Configure(c.w, c.h, c.w, 1), c.ok) << c.w << "x" << c.h;
    // A stride or step of 0 is refused even with a good size, and the refusal also ends the
    // earlier setup, as the Decode call below shows.
    EXPECT_FALSE(d->Configure(720, 608, 0, 1));
    EXPECT_FALSE(d->Configure(720, 608, 720, 0));
    const std::uint8_t none[8] = {0x25, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d->GetNoTimecode(), none, 8), 0);
    std::vector<std::uint8_t> grey(720 * 608, 128);
    EXPECT_EQ(d->Decode(grey.data()), nullptr);  // unconfigured after the refusal
    d->DeletingDestroy();
}

TEST(VitcDecoder, ReadsWhatFfmpegReads) {
    for (int height : {608, 512}) {
        constexpr int kFrames = 6;
        std::vector<Frame> frames;
        std::vector<std::string> ours;
        ICodecVITCDecoder* d = VITCDECODER<unsigned char>::Create();
        ASSERT_TRUE(d->Configure(720, height, 720, 1));
        // The frame numbers run 0, 7, 14, 21, 3, 10 and the seconds go from 58 to 59 at the fifth
        // frame. One decoder reads all six, so the frames after the first are read from remembered
        // lines.
        for (int f = 0; f < kFrames; ++f) {
            const Timecode tc{
                1, 0, 58 + f / 4, (f * 7) % 25, {static_cast<std::uint8_t>(f), 0x5A, 0, 0xFF}};
            Frame frame(720, height);
            frame.Draw(14, VitcBits(tc));
            frame.Draw(16, VitcBits(tc));
            const std::uint8_t* r = d->Decode(frame.data.data());
            ASSERT_NE(r, nullptr) << f;
            EXPECT_EQ((std::vector<int>(r + 4, r + 8)), (std::vector<int>{f, 0x5A, 0, 0xFF})) << f;
            ours.push_back(Text(r));
            frames.push_back(std::move(frame));
        }
        EXPECT_EQ(static_cast<VITCDECODER<unsigned char>*>(d)->RememberedLines(), 2);
        d->DeletingDestroy();

        kelix_test::TempFolder folder("vitc");
        const std::string raw = folder.Path() + "/vitc.raw";
        {
            std::ofstream out(raw, std::ios::binary);
            for (const Frame& f : frames)
                out.write(reinterpret_cast<const char*>(f.data.data()),
                          static_cast<std::streamsize>(f.data.size()));
        }
        std::string printed;
        // A raw file has no header, so size and pixel format are given on the command line.
        // scan_max=32 matches the number of lines the decoder searches at full width.
        ASSERT_EQ(kelix_test::RunCommand(
                      "ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt gray -s 720x" +
                          std::to_string(height) + " -i " + raw +
                          " -vf readvitc=scan_max=32,metadata=print -f null -",
                      &printed, true),
                  0);
        std::vector<std::string> theirs;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("lavfi.readvitc.tc_str=");
            // The key with its equals sign is 22 characters long, and the time after it is 11.
            if (at != std::string::npos) theirs.push_back(line.substr(at + 22, 11));
        }
        EXPECT_EQ(ours, theirs) << printed;
    }
}

TEST(VitcDecoder, WideSampleFormsReadTheSameWord) {
    const Timecode tc{23, 59, 58, 24, {1, 2, 3, 4}};
    Frame frame(360, 304);
    frame.Draw(9, VitcBits(tc));
    std::vector<unsigned short> words(frame.data.size());
    std::vector<CODEC::PIXELxLE> tenBit(frame.data.size());
    for (std::size_t i = 0; i < frame.data.size(); ++i) {
        words[i] = frame.data[i];
        // Puts the 8-bit level in the upper bits of a 10-bit value and sets the two low bits,
        // which the decoder must drop: 235 becomes 943, and 943 / 4 is 235 again.
        const int v = frame.data[i] * 4 + 3;
        tenBit[i] = {{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}};
    }
    ICodecVITCDecoder* forms[3] = {VITCDECODER<unsigned char>::Create(),
                                   VITCDECODER<unsigned short>::Create(),
                                   VITCDECODER<CODEC::PIXELxLE>::Create()};
    const void* pictures[3] = {frame.data.data(), words.data(), tenBit.data()};
    for (int i = 0; i < 3; ++i) {
        // The stride is given in bytes, so the two-byte forms pass 720 for the same 360 samples.
        ASSERT_TRUE(forms[i]->Configure(360, 304, 360 * (i == 0 ? 1 : 2), 1)) << i;
        const std::uint8_t* r = forms[i]->Decode(pictures[i]);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(Text(r), "23:59:58:24") << i;
        EXPECT_EQ((std::vector<int>(r + 4, r + 8)), (std::vector<int>{1, 2, 3, 4})) << i;
        EXPECT_EQ(forms[i]->Reset(), 0);
        EXPECT_EQ(forms[i]->Decode(pictures[i]), nullptr) << i;
        forms[i]->DeletingDestroy();
    }
}

TEST(VitcDecoder, SearchLimitsCrcAndRememberedLines) {
    const Timecode tc{10, 20, 30, 12, {0, 0, 0, 0}};
    ICodecVITCDecoder* d = VITCDECODER<unsigned char>::Create();
    struct Case {
        int line;
        bool breakCrc;
        bool found;
    } cases[] = {{31, false, true}, {32, false, false}, {5, true, false}, {0, false, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(d->Configure(720, 608, 720, 1));
        Frame frame(720, 608);
        frame.Draw(c.line, VitcBits(tc, c.breakCrc));
        const std::uint8_t* r = d->Decode(frame.data.data());
        EXPECT_EQ(r != nullptr, c.found) << c.line;
        if (r != nullptr) {
            EXPECT_EQ(Text(r), "10:20:30:12");
        }
    }
    // Remembered lines: after a success on line 3, the word moved to line 7 is not seen
    // until the decoder is configured again.
    ASSERT_TRUE(d->Configure(720, 608, 720, 1));
    Frame first(720, 608), moved(720, 608);
    first.Draw(3, VitcBits(tc));
    moved.Draw(7, VitcBits(tc));
    ASSERT_NE(d->Decode(first.data.data()), nullptr);
    ASSERT_NE(d->Decode(first.data.data()), nullptr);
    EXPECT_EQ(d->Decode(moved.data.data()), nullptr);
    ASSERT_TRUE(d->Configure(720, 608, 720, 1));
    EXPECT_NE(d->Decode(moved.data.data()), nullptr);
    EXPECT_EQ(d->Decode(nullptr), nullptr);
    d->DeletingDestroy();
}

}  // namespace
