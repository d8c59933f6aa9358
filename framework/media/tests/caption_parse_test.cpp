/*
 * Two parsers are tested here. EIA708Parser splits caption packets into callbacks, which a
 * recording subclass turns into one string, so that a packet parsed whole can be compared with the
 * same packet cut in two at every position. CCParser takes byte pairs, finds the channel they
 * belong to and drives its CCBufferPair, and the tests read the result from the displayed memory.
 * In both, state carries over from one Parse call to the next, so the order of calls is part of
 * each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/media/caption_memory.h"
#include "framework/media/caption_state.h"
#include "framework/media/tests/caption_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using CAPTION::CCBufferPair;
using CAPTION::CCParser;
using caption_test::MemoryFactory;
using caption_test::RowText;

// Records every callback as text.
class RecordingCdpParser : public EIA::EIA708Parser {
public:
    // Each callback appends one entry ending in a semicolon, so a single string comparison checks
    // their order, number and values together.
    std::string log;
    void OnHeader(std::int64_t, std::int32_t length, std::int32_t num, std::int32_t den,
                  std::uint8_t flags, std::uint16_t sequence) override {
        log += "H" + std::to_string(length) + "," + std::to_string(num) + "/" +
               std::to_string(den) + "," + std::to_string(flags) + "," + std::to_string(sequence) +
               ";";
    }
    void OnCCData(std::int64_t, std::int32_t type, std::uint8_t a, std::uint8_t b) override {
        log += "C" + std::to_string(type) + "," + std::to_string(a) + "," + std::to_string(b) + ";";
    }
    // The third argument is left out of the log; the sequence number and the final flag are what
    // the tests compare.
    void OnFooter(std::int64_t, std::uint16_t sequence, std::uint8_t, std::int32_t ok) override {
        log += "F" + std::to_string(sequence) + "," + std::to_string(ok) + ";";
    }
    void OnError(std::int64_t) override { log += "E;"; }
};

// Builds a packet as a header, the optional sections and a footer. The flags decide whether
// caption data (0x40) and services (0x20) are added, but the time code depends on its own
// argument, so the caller must keep the two in agreement. The separate footer sequence makes a
// mismatch possible.
Bytes Cdp(std::uint8_t flags, std::uint16_t sequence, const std::vector<Bytes>& triplets,
          std::uint16_t footerSequence, bool timeCode = false, int services = 0) {
    Bytes out = {0x96, 0x69, 0, 0x30, flags, std::uint8_t(sequence >> 8), std::uint8_t(sequence)};
    if (timeCode) out.insert(out.end(), {0x71, 0x10, 0x00, 0x00, 0x00});
    if (flags & 0x40) {
        out.push_back(0x72);
        // The low five bits hold the count beneath three set bits, so this works for up to 31
        // triplets.
        out.push_back(0xE0 | triplets.size());
        for (const Bytes& t : triplets) out.insert(out.end(), t.begin(), t.end());
    }
    if (flags & 0x20) {
        out.push_back(0x73);
        out.push_back(0xE0 | services);
        // The filler equals the packet's first byte. A parser that searched these seven bytes per
        // service for a new packet, when it should skip them by length, would be thrown off.
        for (int i = 0; i < services * 7; ++i) out.push_back(0x96);
    }
    out.insert(out.end(),
               {0x74, std::uint8_t(footerSequence >> 8), std::uint8_t(footerSequence), 0x00});
    // The length covers the whole packet and is known only now, so the placeholder is filled last.
    // Two triplets without other sections give 7 + 2 + 6 + 4 = 19.
    out[2] = static_cast<std::uint8_t>(out.size());
    return out;
}

TEST(CdpParser, ReportsSectionsWhateverTheSplit) {
    const Bytes two = Cdp(0x43, 0x1234, {{0xFC, 0x94, 0x2C}, {0xFD, 0x80, 0x80}}, 0x1234);
    const struct {
        const char* name;
        Bytes packet;
        // An empty string means that no exact log is given; such cases are still compared across
        // the splits, with checks of their own at the end of the loop.
        std::string want;
    } cases[] = {
        {"two valid triplets", two,
         "H" + std::to_string(two[2]) + ",25/1,67,4660;C0,148,44;C1,128,128;F4660,1;"},
        {"cc_valid clear", Cdp(0x43, 7, {{0xFA, 0x00, 0x00}, {0xFC, 0x20, 0x20}}, 7), ""},
        {"footer mismatch", Cdp(0x43, 7, {{0xFC, 0x41, 0x42}}, 8), ""},
        {"time code and services", Cdp(0xE3, 9, {{0xFC, 0x41, 0x42}}, 9, true, 2), ""},
        {"garbage before", Bytes{0x11, 0x96, 0x22}, "E;E;"},
    };
    for (const auto& c : cases) {
        RecordingCdpParser whole;
        whole.Parse(c.packet.data(), static_cast<std::int32_t>(c.packet.size()));
        if (!c.want.empty()) EXPECT_EQ(whole.log, c.want) << c.name;
        // A new parser for each cut keeps the runs independent. The cut falls inside the header,
        // the triplets and the footer in turn, so the parser must be able to stop after any byte
        // and resume.
        for (std::size_t cut = 1; cut < c.packet.size(); ++cut) {
            RecordingCdpParser split;
            split.Parse(c.packet.data(), static_cast<std::int32_t>(cut));
            split.Parse(c.packet.data() + cut, static_cast<std::int32_t>(c.packet.size() - cut));
            EXPECT_EQ(split.log, whole.log) << c.name << " cut " << cut;
        }
        if (std::string(c.name) == "cc_valid clear")
            EXPECT_EQ(whole.log.find("C0,0,0"), std::string::npos);
        // When the sequence numbers differ, the packet must end in an error and no footer
        // callback. The numbers in the log are decimal, so the letter F can come only from
        // OnFooter.
        if (std::string(c.name) == "footer mismatch") {
            EXPECT_NE(whole.log.find("E;"), std::string::npos);
            EXPECT_EQ(whole.log.find("F"), std::string::npos);
        }
        if (std::string(c.name) == "time code and services")
            EXPECT_EQ(whole.log.substr(whole.log.find(';') + 1), "C0,65,66;F9,1;");
    }
}

// Adds odd parity to a 7-bit value.
std::uint8_t P(std::uint8_t c) {
    // 0x14 has two bits set and becomes 0x94; 0x20 has one and stays as it is.
    return CCParser::IsOddParity(c) ? c : static_cast<std::uint8_t>(c | 0x80);
}

// Feeds CCParser with 7-bit values and looks at the channels it builds. A channel's slot is the
// field plus twice the data channel, so slots 0 and 2 belong to field 0, and slot 1 to field 1.
class ByteParser : public ::testing::Test {
protected:
    ByteParser() {
        parser.SetFactory(&factory);
        parser.SetEnabled(true);
    }
    // Reset hands the channels back while both members still exist, since a destructor's body runs
    // before its members are destroyed.
    ~ByteParser() override { parser.Reset(); }

    void Pair(std::uint8_t a, std::uint8_t b, int field = 0) {
        const std::uint8_t bytes[2] = {P(a), P(b)};
        parser.Parse(bytes, 2, field);
    }
    void Text(const std::string& text, int field = 0) {
        // Bytes travel in pairs, so a text of odd length is filled up with a zero, which writes no
        // character: "ONE" is sent as O N and E 0.
        for (std::size_t i = 0; i < text.size(); i += 2)
            Pair(text[i], i + 1 < text.size() ? text[i + 1] : 0, field);
    }
    // The cast holds because MemoryFactory makes only CCBufferPair objects. The result is null
    // until the channel has been addressed.
    CCBufferPair* Channel(int slot) { return static_cast<CCBufferPair*>(parser.ChannelSlot(slot)); }
    // Reads through the channel without a check, so it may be used only after a mode command has
    // created it.
    std::string Shown(int slot, int row) { return RowText(Channel(slot)->GetDisplayed(), row); }

    MemoryFactory factory;
    CCParser parser;
};

// The text must stay invisible until the end-of-caption code swaps the memories. Row 15 of the
// code is row 14 here, as rows count from 0.
TEST_F(ByteParser, PopOnCaptionAppearsAtEndOfCaption) {
    Text("AB");  // before any mode command: dropped
    Pair(0x14, 0x20);
    Pair(0x14, 0x20);  // doubled
    Pair(0x14, 0x70);  // row 15
    Text("HI<");
    EXPECT_EQ(Shown(0, 14), "");
    Pair(0x14, 0x2F);
    EXPECT_EQ(Shown(0, 14), "HI<");
    EXPECT_EQ(Channel(0)->GetDisplayed()->GetRow(), 14);
}

// An identical control pair directly after the first is dropped as its transmitted double, but the
// one after that counts as new. Three copies therefore give two backspaces: after eight letters
// the cursor goes from 9 to 7.
TEST_F(ByteParser, DoubledControlCodes) {
    const struct {
        int copies;
        int steps;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}};
    for (const auto& c : cases) {
        Pair(0x14, 0x29);  // paint-on clears the screen
        Pair(0x14, 0x70);
        Text("ABCDEFGH");
        for (int i = 0; i < c.copies; ++i) Pair(0x14, 0x21);  // backspace
        EXPECT_EQ(Channel(0)->Current()->GetColumn(), 9 - c.steps) << c.copies;
    }
}

// A preamble sets row, column and attributes at once. The second byte 0x52 is an indent of four
// columns and so gives column 5, while 0x46 carries a colour, kept as 3 in the bits above the
// character code.
TEST_F(ByteParser, PreambleCodes) {
    const struct {
        std::uint8_t c, d;
        int row, column;
        std::uint32_t attributes;
    } cases[] = {
        {0x11, 0x46, 0, 1, 3u << 16}, {0x11, 0x52, 0, 5, 0},
        {0x14, 0x70, 14, 1, 0},       {0x11, 0x4F, 0, 1, CAPTION::kItalic | CAPTION::kUnderline},
        {0x13, 0x60, 12, 1, 0},
    };
    Pair(0x14, 0x29);
    for (const auto& c : cases) {
        Pair(c.c, c.d);
        auto* memory = static_cast<CAPTION::CCBuffer*>(Channel(0)->Current());
        EXPECT_EQ(memory->GetRow(), c.row) << int(c.d);
        EXPECT_EQ(memory->GetColumn(), c.column) << int(c.d);
        EXPECT_EQ(memory->Attributes(), c.attributes) << int(c.d);
        // Moves the cursor, from 5 to 4 after the second case, so the next preamble has to place
        // it anew.
        Pair(0x14, 0x21);
    }
}

// A mid-row code takes up a cell of its own, a space in column 2, and its italics last for what
// follows. Special and extended characters are stored as their two bytes, 0x1137 and 0x1221. The
// extended one goes back over the e in column 5, so the next byte lands in column 6.
TEST_F(ByteParser, CharactersAndMidRowCodes) {
    Pair(0x14, 0x29);
    Pair(0x14, 0x70);
    Text("A");
    Pair(0x11, 0x2E);  // italics
    Text("b");
    Pair(0x11, 0x37);  // special character: music note
    Text("e");
    Pair(0x12, 0x21);                           // extended character replaces the e
    const std::uint8_t bad[2] = {'c', P('y')};  // even parity on the first byte
    parser.Parse(bad, 2, 0);
    auto* memory = static_cast<CAPTION::CCBuffer*>(Channel(0)->GetDisplayed());
    EXPECT_EQ(memory->Cell(14, 1), static_cast<std::uint32_t>('A'));
    EXPECT_EQ(memory->Cell(14, 2), 0x20u | CAPTION::kItalic);
    EXPECT_EQ(memory->Cell(14, 3), 'b' | CAPTION::kItalic);
    EXPECT_EQ(memory->Cell(14, 4), 0x1137u | CAPTION::kItalic);
    EXPECT_EQ(memory->Cell(14, 5), 0x1221u | CAPTION::kItalic);
    // A byte that fails the parity check still takes a cell, filled with 0x7F, and its intact
    // partner is written normally after it.
    EXPECT_EQ(memory->Cell(14, 6) & 0xFFFF, 0x7Fu);
    EXPECT_EQ(memory->Cell(14, 7) & 0xFFFF, static_cast<std::uint32_t>('y'));
}

// Text carries no channel of its own and follows the last control code in its field. Bit 0x08 of
// the first byte, as in 0x1C, selects the second data channel. Slot 3 was not addressed, so it
// must not exist.
TEST_F(ByteParser, RollUpAndChannels) {
    Pair(0x14, 0x25);  // roll-up 2, CC1
    Text("ONE");
    Pair(0x14, 0x2D);
    Text("TWO");
    Pair(0x1C, 0x25);  // CC2
    Text("OTHER");
    Pair(0x15, 0x26, 1);  // field 2, channel 1
    Text("THIRD", 1);
    EXPECT_EQ(Shown(0, 13), "ONE");
    EXPECT_EQ(Shown(0, 14), "TWO");
    EXPECT_EQ(Shown(2, 14), "OTHER");
    EXPECT_EQ(Shown(1, 14), "THIRD");
    EXPECT_EQ(Channel(3), nullptr);
    Pair(0x1C, 0x2D);  // carriage return on CC2 only
    EXPECT_EQ(Shown(2, 13), "OTHER");
    EXPECT_EQ(Shown(0, 14), "TWO");
}

// From the opening pair until the one starting with 0x0F, the text belongs to the packet.
// Afterwards OK goes to the channel chosen earlier, without a new control code.
TEST_F(ByteParser, XdsPacketsAreSkipped) {
    parser.SetXds(true);
    Pair(0x14, 0x29);
    Pair(0x14, 0x70);
    Pair(0x01, 0x03);
    Text("HIDDEN");
    Pair(0x0F, 0x1D);  // end of packet and checksum
    Text("OK");
    EXPECT_EQ(Shown(0, 14), "OK");
}

// Reset gives back the channel and, through it, both memories. A disabled parser must not even
// create a channel.
TEST_F(ByteParser, ResetAndDisabled) {
    Pair(0x14, 0x29);
    Text("A");
    parser.Reset();
    EXPECT_EQ(Channel(0), nullptr);
    EXPECT_TRUE(factory.live.empty());
    parser.SetEnabled(false);
    Pair(0x14, 0x29);
    EXPECT_EQ(Channel(0), nullptr);
}

}  // namespace
