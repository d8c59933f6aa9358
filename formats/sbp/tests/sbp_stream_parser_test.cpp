#include "formats/sbp/sbp_stream_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/sbp/tests/sbp_test_support.h"

namespace {

using namespace sbptest;

// Feeds the stream in pieces of the given sizes (the last size repeats).
Recorder Feed(const std::string& stream, std::vector<std::size_t> pieces = {}) {
    Recorder r;
    FeedTo(r, stream, std::move(pieces));
    return r;
}

struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<std::size_t> pieces;
    std::string events;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class SbpStreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SbpStreamTable, ReportsThesePartsInOrder) {
    Recorder r = Feed(GetParam().stream, GetParam().pieces);
    EXPECT_EQ(Joined(r.events), GetParam().events);
}

const std::string kNext = Data("zz");  // a sound chunk after each malformed one

INSTANTIATE_TEST_SUITE_P(
    Streams, SbpStreamTable,
    ::testing::Values(
        StreamCase{
            "length_13_one_byte_three_padding", Data("a") + kNext, {}, "H1:13:w0 D1 H1:14:w0 D2"},
        StreamCase{"length_16_no_padding", Data("abcd") + kNext, {}, "H1:16:w0 D4 H1:14:w0 D2"},
        StreamCase{"header_split_5_then_7", Data("abcd"), {5, 7, 4}, "H1:16:w0 D4"},
        StreamCase{"payload_in_pieces", Data("abcdefghij"), {14, 3, 3, 4}, "H1:22:w0 D2 D3 D3 D2"},
        StreamCase{"type_4_and_word0", Data("xy", 4, 77), {}, "H4:14:w77 D2"},
        StreamCase{"control_end", Control(4, 5, 6, 7), {}, "H2:36:w0 C4,5,6,7"},
        StreamCase{"control_split",
                   Control(4, 1, 1ull << 40, 9),
                   {13, 10, 13},
                   "H2:36:w0 C4,1,1099511627776,9"},
        // Length 40: reported, still 24 control bytes; the 4 bytes after
        // them begin the next header.
        StreamCase{"control_length_40",
                   Control(4, 0, 0, 0, 40) + Header(0, 1, 12).substr(0, 4) + Header(0, 1, 12),
                   {},
                   "E H2:40:w0 C4,0,0,0 E"},
        StreamCase{
            "unknown_type_body_is_next_header", Header(0, 7, 24) + Data("q"), {}, "E H1:13:w0 D1"},
        StreamCase{"sub_28_no_padding", Sub("") + kNext, {}, "H3:28:w0 S16,123 U0 H1:14:w0 D2"},
        StreamCase{"sub_with_data_and_padding",
                   Sub("abcde") + kNext,
                   {3},
                   "H3:33:w0 S21,123 U2 U3 H1:14:w0 D2"},
        StreamCase{"sub_length_field_below_28",
                   Header(0, 3, 20) + Sub("").substr(12) + kNext,
                   {},
                   "E H3:20:w0 S16,123 U0 H1:14:w0 D2"},
        StreamCase{
            "length_12_empty_payload", Data("") + kNext, {12, 100}, "H1:12:w0 D0 H1:14:w0 D2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths below the header size would underflow to a payload of almost
// 4 GiB: the chunk is reported as malformed and the next 12 bytes are read as
// a header.
TEST(SbpStreamParserTest, PayloadLengthsBelowTwelveAreMalformedAndParsingResynchronises) {
    for (std::uint32_t type : {1u, 4u}) {
        for (std::uint32_t length = 0; length < 12; ++length) {
            Recorder r = Feed(Header(0, type, length) + kNext + End());
            EXPECT_EQ(Joined(r.events), "E H1:14:w0 D2 H2:36:w0 C4,0,0,0")
                << "type " << type << " length " << length;
            EXPECT_EQ(r.data, "zz");
        }
    }
}

TEST(SbpStreamParserTest, SubLengthsBelowSixteenAreMalformedAndTheChunkIsDropped) {
    for (std::uint32_t subLength : {0u, 1u, 15u}) {
        // A chunk of length 37 whose sub-header claims too little: the 9
        // bytes after the sub-header and 3 padding bytes are dropped.
        std::string bad = Header(0, 3, 37);
        PutLe32(bad, subLength);
        PutLe32(bad, 0);
        PutLe32(bad, 0);
        PutLe32(bad, 0);
        bad.append(9, '\x01');
        bad.append(3, '\xEE');
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, bad.size() + 30}) {
            Recorder r = Feed(bad + kNext + End(), {piece});
            std::string parts;
            for (const auto& e : r.events)
                if (e[0] != 'D') parts += e + " ";
            EXPECT_EQ(parts, "H3:37:w0 E H1:14:w0 H2:36:w0 C4,0,0,0 ")
                << "sub-length " << subLength << " piece " << piece;
            EXPECT_TRUE(r.subData.empty());
            EXPECT_EQ(r.data, "zz");
        }
    }
    // With the chunk length short as well, parsing goes on right after the
    // sub-header.
    std::string shortBad = Header(0, 3, 16);
    PutLe32(shortBad, 4);
    shortBad.append(12, '\0');
    Recorder r = Feed(shortBad + kNext);
    EXPECT_EQ(Joined(r.events), "E H3:16:w0 E H1:14:w0 D2");
}

TEST(SbpStreamParserTest, AnyPieceSizesGiveTheSameParts) {
    std::string stream = Data("first") + Sub("sub") + Control(1, 2, 3, 4) + Header(0, 9, 0) +
                         Data(std::string(1000, 'x'), 4, 3) + Header(0, 1, 3) + Data("") +
                         Data("last!") + End();
    Recorder whole = Feed(stream);
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> pieces;
        for (std::size_t total = 0; total < stream.size();) {
            std::size_t n = 1 + random() % 40;
            pieces.push_back(n);
            total += n;
        }
        Recorder r = Feed(stream, pieces);
        EXPECT_EQ(r.data, whole.data);
        EXPECT_EQ(r.subData, whole.subData);
        // Data pieces differ; everything else comes in the same order.
        auto structure = [](const Recorder& rec) {
            std::string out;
            for (const auto& e : rec.events)
                if (e[0] != 'D' && e[0] != 'U') out += e + " ";
            return out;
        };
        EXPECT_EQ(structure(r), structure(whole));
    }
    EXPECT_EQ(whole.data, "first" + std::string(1000, 'x') + "last!");
    EXPECT_EQ(whole.subData, "sub");
}

TEST(SbpStreamParserTest, ASkipSetFromACallbackDropsBytes) {
    Recorder r;
    r.skipAfterHeader = 2;
    std::string stream = Data("abcd");
    r.Parse(stream.data(), stream.size());
    EXPECT_EQ(r.data, "cd");
}

TEST(SbpStreamParserTest, ResetStartsOverMidChunk) {
    Recorder r;
    std::string stream = Data("abcdef");
    r.Parse(stream.data(), 15);
    EXPECT_EQ(r.CurrentState(), SBPStreamParser::kData);
    r.ResetSBP();
    EXPECT_EQ(r.CurrentState(), SBPStreamParser::kHeader);
    std::string next = Data("z");
    r.Parse(next.data(), next.size());
    EXPECT_EQ(r.data, "abcz");
}

TEST(SbpStreamParserTest, PositionsPointIntoTheFedBlock) {
    Recorder r = Feed(Data("abcd") + End());
    // A record is reported just after its header: data header 0 to 12, payload
    // at 12, control header 16 to 28, its body at 28.
    EXPECT_EQ(r.positions, (std::vector<std::string>{"H12", "D12", "H28", "C28"}));
}

// A body that began in an earlier block is reported at a negative position
// relative to the block that completes it, never as a wrapped-around count; a
// record is reported just after its header in the block that completes it.
TEST(SbpStreamParserTest, PartsBegunInAnEarlierBlockHaveNegativePositions) {
    const std::string stream = Sub("xyz") + End();
    struct Case {
        std::size_t cut;
        std::vector<std::string> expected;
    } cases[] = {
        // The sub-header (bytes 12 to 28) split after 4 of its bytes.
        {16, {"H12", "S-4", "U12", "H28", "C28"}},
        // The chunk header split after 5 bytes.
        {5, {"H7", "S7", "U23", "H39", "C39"}},
        // The control record split 8 bytes in.
        {stream.size() - 16, {"H12", "S12", "U28", "H44", "C-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        Recorder r = Feed(stream, {c.cut, stream.size()});
        EXPECT_EQ(r.positions, c.expected);
    }
}

}  // namespace
