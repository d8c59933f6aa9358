/*
 * Feeds hand-built elements to SMPTE436Parser in pieces of various sizes and checks what its
 * callbacks deliver. Line and Element build the bytes, Feed passes them through a parser with a
 * Collector listening, and the tests look at what the Collector gathered. In mode 0 the data
 * arrives through the line, caption and payload callbacks; in mode 1 whole arrays arrive through
 * OnLineArray. The expected results do not depend on where the pieces are cut.
 */
#include "formats/anc/smpte436_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One line: header, array header, array bytes (padded to whole 4-byte
// elements, as the arrays are stored).
Bytes Line(std::uint16_t line, std::uint8_t coding, std::uint16_t samples, const Bytes& array,
           std::uint32_t claimedCount = 0) {
    // The array grows to a multiple of 4 while samples stays as given, so the parser must tell
    // real bytes from padding: 9 samples are stored in 12 bytes. A nonzero claimedCount replaces
    // the true element count, which lets a test announce more data than it supplies.
    Bytes padded = array;
    while (padded.size() % 4) padded.push_back(0);
    const std::uint32_t count = claimedCount ? claimedCount : padded.size() / 4;
    Bytes out = {static_cast<std::uint8_t>(line >> 8),
                 static_cast<std::uint8_t>(line),
                 1,
                 coding,
                 static_cast<std::uint8_t>(samples >> 8),
                 static_cast<std::uint8_t>(samples),
                 static_cast<std::uint8_t>(count >> 24),
                 static_cast<std::uint8_t>(count >> 16),
                 static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count),
                 0,
                 0,
                 0,
                 4};
    out.insert(out.end(), padded.begin(), padded.end());
    return out;
}

// Puts the number of lines in front as two bytes, high byte first.
Bytes Element(const std::vector<Bytes>& lines) {
    Bytes out = {static_cast<std::uint8_t>(lines.size() >> 8),
                 static_cast<std::uint8_t>(lines.size())};
    for (const Bytes& l : lines) out.insert(out.end(), l.begin(), l.end());
    return out;
}

// Collects as the video handler does: caption bytes of line 9, coding 4,
// directly or from the SMPTE 291 packets of other payloads.
class Collector : public MXF::SMPTE436Callbacks, public SMPTE::SMPTE291Parser {
public:
    void OnLine(std::uint64_t, std::uint16_t line, std::uint8_t, std::uint8_t coding, std::uint16_t,
                std::uint32_t, std::uint32_t) override {
        lines.push_back(line);
        // The later callbacks do not carry the line number, so the choice is made here and kept
        // for the data that follows. The packet parser is reset as well, so that a packet cut off
        // on one line cannot swallow the start of the next.
        captionLine = line == 9 && coding == 4;
        ResetPackets();
    }
    void OnCaptionData(std::uint64_t, std::uint8_t, std::uint8_t, const std::uint8_t* data,
                       std::uint32_t length) override {
        if (captionLine) bytes.insert(bytes.end(), data, data + length);
    }
    void OnCaptionEnd(std::uint64_t, std::uint8_t, std::uint8_t) override { ++captionEnds; }
    void OnPayload(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length) override {
        if (captionLine) ParsePackets(offset, data, length);
    }
    // Needs no check of captionLine, because OnPayload starts the packet parser only on the
    // caption line.
    void OnPacketData(std::uint64_t, const std::uint8_t* data, std::uint32_t length) override {
        bytes.insert(bytes.end(), data, data + length);
    }
    void OnLineArray(std::uint16_t line, std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t,
                     std::uint32_t, const std::vector<std::uint8_t>& array) override {
        lines.push_back(line);
        arrays.push_back(array);
    }
    std::vector<int> lines;
    Bytes bytes;
    std::vector<Bytes> arrays;
    int captionEnds = 0;
    bool captionLine = false;
};

// The Collector must be registered before the first Parse call to see every line. Each piece's
// buffer is gone after its call, so whatever the parser needs later it has to keep itself.
Collector Feed(const Bytes& element, std::uint32_t pieceSize, int mode = 0) {
    MXF::SMPTE436Parser parser;
    Collector collector;
    parser.AddListener(&collector);
    parser.Reset(mode);
    for (std::size_t at = 0; at < element.size(); at += pieceSize) {
        const std::size_t piece = std::min<std::size_t>(pieceSize, element.size() - at);
        // Each piece in a buffer of its own size, so a read past it is caught.
        Bytes copy(element.begin() + at, element.begin() + at + piece);
        parser.Parse(copy.data(), static_cast<std::uint32_t>(copy.size()));
    }
    return collector;
}

TEST(Smpte436ParserTest, CaptionPacketsOfLineNineWhateverTheSplit) {
    // DID 0x61 SDID 1, count 6: cdp bytes A B C D E F
    const Bytes caption = {0x61, 0x01, 0x06, 'A', 'B', 'C', 'D', 'E', 'F'};
    const Bytes element =
        Element({Line(21, 4, 9, caption), Line(9, 4, 9, caption), Line(12, 7, 4, {1, 2, 3, 4})});
    for (std::uint32_t piece : {1u, 2u, 3u, 7u, 1000u}) {
        Collector c = Feed(element, piece);
        EXPECT_EQ(c.lines, (std::vector<int>{21, 9, 12})) << piece;
        EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), "ABCDEF") << piece;
        EXPECT_EQ(c.captionEnds, 2) << piece;
    }
}

TEST(Smpte436ParserTest, Smpte291PacketsInsideOtherPayloads) {
    // DID 0x45 SDID 1 count 2 'xy'; DID 0x85 (no SDID) count 1 'z'
    const Bytes payload = {0x62, 0x01, 0x00, 0x45, 0x01, 0x02, 'x', 'y', 0x85, 0x01, 'z'};
    // With pieces of 1 byte, the packet headers are split too, so the packet parser has to carry
    // its state from one OnPayload call to the next.
    for (std::uint32_t piece : {1u, 5u, 1000u}) {
        Collector c = Feed(Element({Line(9, 4, 11, payload)}), piece);
        // The first three bytes were the packet header of the line itself.
        EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), "xyz") << piece;
    }
}

TEST(Smpte436ParserTest, LyingAndShortPacketsReadOnlyTheirArray) {
    struct Case {
        const char* what;
        Bytes line;
        // In the first case 5 array bytes are padded to 8, and 3 of them are the packet header, so
        // 5 are left although the packet claims 197.
        std::size_t captionBytes;  // the array's bytes after the packet header
    } cases[] = {
        {"claims 200 samples in an 8-byte array", Line(9, 4, 200, {0x61, 1, 197, 'a', 'b'}), 5},
        {"two samples: no packet header", Line(9, 4, 2, {0x61, 1}), 0},
        {"zero samples", Line(9, 4, 0, {}), 0},
        {"array too short for a header", Line(9, 4, 9, {}), 0},
    };
    for (const Case& c : cases) {
        const Bytes element =
            Element({c.line, Line(10, 4, 9, {0x61, 1, 6, 'n', 'e', 'x', 't', '!', '!'})});
        for (std::uint32_t piece : {1u, 1000u}) {
            Collector collected = Feed(element, piece);
            ASSERT_EQ(collected.lines.size(), 2u) << c.what;
            EXPECT_EQ(collected.lines[1], 10) << c.what << ": the next line is found";
            EXPECT_EQ(collected.bytes.size(), c.captionBytes) << c.what;
        }
    }
}

TEST(Smpte436ParserTest, TruncatedElementsAndHugeClaimsStayInsideTheBuffer) {
    const Bytes whole = Element({Line(9, 4, 9, {0x61, 1, 6, 'A', 'B', 'C', 'D', 'E', 'F'})});
    // The element is 2 + 14 + 12 = 28 bytes and is cut at each length from 0 to 27. A cut inside
    // the caption may still deliver its first bytes, so only the upper bound of 6 is checked.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        Bytes part(whole.begin(), whole.begin() + cut);
        Collector c = Feed(part, 1000);
        EXPECT_LE(c.bytes.size(), 6u);
    }
    // An array header claiming 4 GiB, then the data ends: nothing collected
    // in the collecting mode, nothing read beyond the bytes given.
    Bytes huge = Element({Line(9, 4, 9, {0x61, 1, 6}, 0xFFFFFFFFu)});
    Feed(huge, 1000, 0);
    Collector gathered = Feed(huge, 1000, 1);
    EXPECT_TRUE(gathered.arrays.empty());
}

TEST(Smpte436ParserTest, CollectingModeHandsOutWholeArrays) {
    const Bytes element = Element({Line(9, 4, 4, {1, 2, 3, 4}), Line(11, 1, 0, {})});
    // Pieces of 3 bytes split the first array 2 and 2, so it has to be put together before it is
    // handed out. The line with an empty array is reported as well.
    Collector c = Feed(element, 3, 1);
    ASSERT_EQ(c.arrays.size(), 2u);
    EXPECT_EQ(c.arrays[0], (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(c.arrays[1].empty());
}

}  // namespace
