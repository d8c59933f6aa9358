// The SBP parser as a playback socket reads it: events with their stream
// identifiers and positions, payload bytes and padding, fed in chunks of every
// size, and the parser resting between records at a chunk's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/sbp/sbp_stream_parser.h"
#include "formats/sbp/tests/sbp_test_support.h"

namespace {

using namespace sbptest;
using Lines = std::vector<std::string>;

TEST(SbpStreamEvents, RecordsAndTheirPadding) {
    struct Case {
        const char* name;
        std::string stream;
        // An empty list feeds the stream whole; otherwise the last size repeats until the stream
        // is used up.
        std::vector<std::size_t> pieces;
        Lines events;
        // Positions count from the start of the chunk being parsed, not of the stream. With cuts
        // after 5 and 9 bytes, the 12-byte header ends 3 bytes into the third chunk, hence H3. An
        // event body that starts at byte 12 and is completed by a chunk starting at byte 20 gives
        // 12 - 20 = -8.
        Lines positions;
        std::string data;
    };
    // This second record shows where the parser landed after the first. Length 13 is padded to 16
    // and length 16 stays as it is, so in both cases this header ends at 16 + 12 = 28.
    const std::string next = Data("XY", 1, 5);
    const Case cases[] = {
        {"length 13: one byte, three padding bytes",
         Data("a", 1, 7) + next,
         {},
         {"H1:13:w7", "D1", "H1:14:w5", "D2"},
         {"H12", "D12", "H28", "D28"},
         "aXY"},
        {"length 16: four bytes, no padding",
         Data("abcd", 4, 7) + next,
         {},
         {"H4:16:w7", "D4", "H1:14:w5", "D2"},
         {"H12", "D12", "H28", "D28"},
         "abcdXY"},
        {"header in 5, 4 and 3 bytes",
         Data("abcd", 1, 9),
         {5, 4, 100},
         {"H1:16:w9", "D4"},
         {"H3", "D3"},
         "abcd"},
        {"a 1-byte chunk inside a payload",
         Data("abcd", 1, 9),
         {13, 1, 100},
         {"H1:16:w9", "D1", "D1", "D2"},
         {"H12", "D12", "D0", "D0"},
         "abcd"},
        {"type 2 of length 40: error, event, the 4 extra bytes start the next header",
         Header(1, 2, 40) + EventBody(3, 2, 900, 7) + Data("q", 1, 3),
         {},
         {"E", "H2:40:w1", "C3,2,900,7", "H1:13:w3", "D1"},
         {"E12", "H12", "C12", "H48", "D48"},
         "q"},
        {"type 7: error, no record, the next 12 bytes are a header",
         Header(1, 7, 100) + Data("z", 1, 2),
         {},
         {"E", "H1:13:w2", "D1"},
         {"E12", "H24", "D24"},
         "z"},
        {"type 1 shorter than its header: error, read on",
         Header(1, 1, 8) + Data("w", 1, 2),
         {},
         {"E", "H1:13:w2", "D1"},
         {"E12", "H24", "D24"},
         "w"},
        {"event split over chunks reports a negative position",
         Header(4, 2, 36) + EventBody(8, 0, 11, 22),
         {20, 100},
         {"H2:36:w4", "C8,0,11,22"},
         {"H12", "C-8"},
         ""},
        {"an empty payload ending the chunk is reported at once",
         Data("", 4, 6),
         {},
         {"H4:12:w6", "D0"},
         {"H12", "D12"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        FeedTo(r, c.stream, c.pieces);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.positions, c.positions);
        EXPECT_EQ(r.data, c.data);
        // The last record must be closed, padding included, by the bytes already fed; a parser
        // still waiting in another state would misread the next header.
        EXPECT_EQ(r.CurrentState(), SBPStreamParser::kHeader);
    }
}

TEST(SbpStreamEvents, ExtendedRecordsInChunksOfEverySize) {
    // Sub-header word 16: no extended payload; padding from the record length
    // (30 -> 2 bytes). Then 3 bytes of extended payload, padding 1 (31).
    const std::string stream = Header(1, 3, 30) + SubHeader(16, 1, 2, 3) + "\xEE\xEE" +
                               Header(1, 3, 31) + SubHeader(19, 4, 5, 6) + "ext\xEE" +
                               Data("d", 1, 2);
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Recorder r;
        FeedTo(r, stream, {cut});
        Lines headers;
        // How many U and D pieces there are depends on the cut, so only sub-headers and errors are
        // compared. The expected list holds no E, so an error at any cut fails the test.
        for (const auto& e : r.events)
            if (e[0] == 'S' || e[0] == 'E') headers.push_back(e);
        EXPECT_EQ(headers, (Lines{"S16,123", "S19,456"}));
        EXPECT_EQ(r.subData, "ext");
        EXPECT_EQ(r.data, "d");
        EXPECT_EQ(r.CurrentState(), SBPStreamParser::kHeader);
    }
}

TEST(SbpStreamEvents, ShortExtendedRecordIsReportedAndReadOn) {
    // Record length 20 and a sub-header shorter than itself: both reported,
    // and the bytes after the sub-header are the next record.
    Recorder r;
    FeedTo(r, Header(1, 3, 20) + SubHeader(4, 0, 0, 0) + Data("k", 1, 2));
    // Length 20 is below the 28 bytes of header plus sub-header, yet H is still reported. The
    // sub-header's 4 is below its own 16 bytes, so an E stands where the S would be.
    EXPECT_EQ(r.events, (Lines{"E", "H3:20:w1", "E", "H1:13:w2", "D1"}));
    // The second error points at the start of the sub-header, 12. The next header runs from 28 to
    // 40.
    EXPECT_EQ(r.positions, (Lines{"E12", "H12", "E12", "H40", "D40"}));
    EXPECT_EQ(r.data, "k");
}

}  // namespace
