/*
 * Checks the PES parser by feeding it hand-built packets and comparing the callbacks, logged as
 * text, with expected lines. The logging subclass shifts positions by the offset of the current
 * call and writes payload and other byte runs one byte per line, which makes logs comparable
 * between different cuts of the same input. Timestamp and Packet build the bytes, Parse runs them
 * through a fresh parser, and several tests repeat the run in every smaller piece size. The cases
 * cover optional header fields, resynchronising after bad input, streams without a header, and
 * packets of unbounded length.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/tests/event_log.h"
#include "formats/mpeg/mpeg_pes_parser.h"

namespace {

using parsers_test::EventLog;
using parsers_test::FeedInPieces;
using parsers_test::Hex;
using Bytes = std::vector<uint8_t>;

class PesLog : public MPEG::MpegPESParser {
public:
    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        // Must precede Feed, since the callbacks that read base_ run during that call.
        base_ = offset;
        Feed(data, length);
    }

    EventLog log;

protected:
    void OnPacketStart(int32_t pos, uint8_t id, uint16_t length) override {
        log.Add("start", base_ + pos, id, length);
    }
    void OnHeader(int32_t pos, uint8_t sc, uint8_t prio, uint8_t align, uint8_t copyright,
                  uint8_t original, uint8_t ptsdts, uint8_t escr, uint8_t esrate, uint8_t trick,
                  uint8_t copyinfo, uint8_t crc, uint8_t ext, uint8_t hdrlen) override {
        // ptsdts is logged as the two-bit value: 3 for PTS and DTS, 2 for PTS alone, 0 for
        // neither. The last column is the header data length, stuffing included.
        log.Add("header", base_ + pos, sc, prio, align, copyright, original, ptsdts, escr, esrate,
                trick, copyinfo, crc, ext, hdrlen);
    }
    void OnPTS(int32_t pos, uint64_t pts) override { log.Add("pts", base_ + pos, pts); }
    void OnDTS(int32_t pos, uint64_t dts) override { log.Add("dts", base_ + pos, dts); }
    void OnESRate(int32_t pos, uint32_t rate) override { log.Add("esrate", base_ + pos, rate); }
    void OnAdditionalCopyInfo(int32_t pos, uint8_t info) override {
        log.Add("copyinfo", base_ + pos, info);
    }
    void OnFastForward(int32_t pos, uint8_t f, uint8_t r, uint8_t t) override {
        log.Add("ff", base_ + pos, f, r, t);
    }
    void OnSlowMotion(int32_t pos, uint8_t rep) override { log.Add("slow", base_ + pos, rep); }
    void OnFreezeFrame(int32_t pos, uint8_t f) override { log.Add("freeze", base_ + pos, f); }
    void OnFastReverse(int32_t pos, uint8_t f, uint8_t r, uint8_t t) override {
        log.Add("fr", base_ + pos, f, r, t);
    }
    void OnSlowReverse(int32_t pos, uint8_t rep) override { log.Add("slowrev", base_ + pos, rep); }
    void OnReservedTrickMode(int32_t pos, uint8_t bits) override {
        log.Add("trick", base_ + pos, bits);
    }
    void OnPreviousCRC(int32_t pos, uint16_t crc) override { log.Add("crc", base_ + pos, crc); }
    void OnESCR(int32_t pos, uint64_t base, uint16_t ext) override {
        log.Add("escr", base_ + pos, base, ext);
    }
    void OnPESPrivateData(int32_t pos, const uint8_t* b, int32_t n) override {
        Bytewise("private", pos, b, n);
    }
    void OnPackHeader(int32_t pos, const uint8_t* b, int32_t n) override {
        Bytewise("pack", pos, b, n);
    }
    void OnSequenceCounter(int32_t pos, uint8_t counter, uint8_t id, uint8_t stuff) override {
        log.Add("sequence", base_ + pos, counter, id, stuff);
    }
    void OnPSTDBuffer(int32_t pos, uint8_t scale, uint16_t size) override {
        log.Add("pstd", base_ + pos, scale, size);
    }
    void OnExtensionData(int32_t pos, const uint8_t* b, int32_t n) override {
        Bytewise("extension", pos, b, n);
    }
    void OnPayload(int32_t pos, const uint8_t* b, int32_t n) override {
        Bytewise("payload", pos, b, n);
    }

private:
    // Byte by byte, so that any split of the input gives the same lines.
    void Bytewise(const char* name, int32_t pos, const uint8_t* b, int32_t n) {
        for (int32_t i = 0; i < n; ++i) log.Add(name, base_ + pos + i, b[i]);
    }
    int32_t base_ = 0;
};

std::vector<std::string> Parse(const Bytes& data, size_t piece) {
    PesLog p;
    FeedInPieces(data, piece,
                 [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
    return p.log.lines;
}

void ExpectSameInEveryPieceSize(const Bytes& data) {
    // The run in one piece is the reference, so a fault that shows in every split alike goes
    // unseen here; callers also compare with literal lines.
    const auto whole = Parse(data, data.size());
    for (size_t piece = 1; piece < data.size(); ++piece)
        ASSERT_EQ(Parse(data, piece), whole) << "pieces of " << piece;
}

// Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group followed by a marker bit
// of 1. Prefix 2 stands for a PTS alone, 3 for a PTS with a DTS after it, and 1 for that DTS.
// Prefix 2 with 90000 gives 21 00 05 BF 21.
Bytes Timestamp(uint8_t prefix, uint64_t t) {
    return {static_cast<uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1),
            static_cast<uint8_t>(t >> 22), static_cast<uint8_t>(((t >> 14) & 0xFE) | 1),
            static_cast<uint8_t>(t >> 7), static_cast<uint8_t>(((t << 1) & 0xFE) | 1)};
}

// A PES packet with a header: flags2, header data (fields and stuffing), payload.
Bytes Packet(uint8_t id, uint8_t flags2, const Bytes& header, const Bytes& payload,
             bool bounded = true) {
    // The length field counts what follows it: two flag bytes, the header length byte, the header
    // data and the payload. Two timestamps and 3 payload bytes give 3 + 10 + 3 = 16.
    const size_t length = 3 + header.size() + payload.size();
    // An unbounded packet has length 0. In 0x84 the top two bits are the required 10 and the 4 is
    // the alignment flag, which is why header lines show a 1 in the align column. The header data
    // must fit the one-byte length, at most 255.
    Bytes p{0x00,
            0x00,
            0x01,
            id,
            static_cast<uint8_t>(bounded ? length >> 8 : 0),
            static_cast<uint8_t>(bounded ? length : 0),
            0x84,
            flags2,
            static_cast<uint8_t>(header.size())};
    p.insert(p.end(), header.begin(), header.end());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

TEST(PesParser, PtsDtsAndPayloadInEveryPieceSize) {
    // The PTS is the largest 33-bit value and the DTS has only the top bit set, so a result cut to
    // 32 bits would fail. Header data starts at 9, which puts the DTS at 14 and the payload at 19.
    const Bytes packet =
        Packet(0xE0, 0xC0, Join({Timestamp(3, 0x1FFFFFFFFull), Timestamp(1, 0x100000000ull)}),
               {0x11, 0x22, 0x33});
    const auto lines = Parse(packet, packet.size());
    const std::vector<std::string> expected{
        "start 0 224 16",   "header 6 0 0 1 0 0 3 0 0 0 0 0 0 10",
        "pts 9 8589934591", "dts 14 4294967296",
        "payload 19 17",    "payload 20 34",
        "payload 21 51"};
    EXPECT_EQ(lines, expected);
    // Two packets in a row also test cuts across the boundary, where the first must end by its
    // length.
    ExpectSameInEveryPieceSize(Join({packet, packet}));
}

TEST(PesParser, EveryOptionalField) {
    // The fields must stand in the order of their flag bits, because nothing in the data itself
    // names them. The positions checked below follow from the sizes: PTS at 9, ESCR at 14, ES_rate
    // at 20, trick mode at 23.
    Bytes header = Join({Timestamp(2, 90000),
                         {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // ESCR: all base bits, extension
                         {0xFF, 0xFF, 0xFF},                    // ES_rate
                         {0x4D},                                // trick mode: freeze frame, field 1
                         {0x85},                                // additional copy info
                         {0xBE, 0xEF},                          // previous CRC
                         {0xF1}});                              // extension flags: all
    // Private data is a fixed 16 bytes without a length byte, at positions 28 to 43.
    for (int i = 0; i < 16; ++i) header.push_back(static_cast<uint8_t>(i));
    // The first byte is the length, at 44, so the pack data is reported from 45.
    header.insert(header.end(), {0x02, 0xAA, 0xBB});  // pack header field
    header.insert(header.end(), {0x85, 0x7F});        // sequence counter 5, MPEG-1, stuff 63
    // After the two prefix bits 01 comes the scale bit, then 13 bits of size, all ones here: 8191.
    header.insert(header.end(), {0x7F, 0xFF});        // P-STD scale 1, size 8191
    // The low seven bits of 0x82 are the length.
    header.insert(header.end(), {0x82, 0xC1, 0xC2});  // extension field, length 2
    header.insert(header.end(), {0xFF, 0xFF});        // stuffing
    // 0xBF sets the two timestamp bits to 10, for a PTS without DTS, and the six other flags to 1.
    const Bytes packet = Packet(0xC0, 0xBF, header, {0x99});
    const auto lines = Parse(packet, packet.size());
    // Looks for an exact line anywhere in the log, so these checks do not cover the order of
    // events.
    auto has = [&](const std::string& s) {
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    };
    EXPECT_TRUE(has("pts 9 90000"));
    EXPECT_TRUE(has("escr 14 8589934591 511"));
    EXPECT_TRUE(has("esrate 20 4194303"));
    // 0x4D is 010 01 101 in bits: mode 2, field 1, and three low bits that are not reported.
    EXPECT_TRUE(has("freeze 23 1"));
    EXPECT_TRUE(has("copyinfo 24 5"));
    EXPECT_TRUE(has("crc 25 48879"));
    EXPECT_TRUE(has("private 28 0"));
    EXPECT_TRUE(has("private 43 15"));
    EXPECT_TRUE(has("pack 45 170"));
    EXPECT_TRUE(has("pack 46 187"));
    EXPECT_TRUE(has("sequence 47 5 1 63"));
    EXPECT_TRUE(has("pstd 49 1 8191"));
    EXPECT_TRUE(has("extension 52 193"));
    EXPECT_TRUE(has("extension 53 194"));
    EXPECT_EQ(lines.back(), "payload 56 153");
    ExpectSameInEveryPieceSize(packet);
}

TEST(PesParser, TrickModes) {
    // The top three bits choose the mode and the low five are read accordingly. 0x1D is 000 11 1
    // 01, a fast forward with 3, 1 and 1; 0x3F is 001 11111, slow motion with 31. Modes 5 and 7 go
    // to the reserved callback with all five bits.
    const std::pair<uint8_t, const char*> cases[] = {{0x1D, "ff 9 3 1 1"}, {0x3F, "slow 9 31"},
                                                     {0x7A, "fr 9 3 0 2"}, {0x85, "slowrev 9 5"},
                                                     {0xA3, "trick 9 3"},  {0xFF, "trick 9 31"}};
    for (auto [byte, line] : cases) {
        const auto lines = Parse(Packet(0xE0, 0x08, {byte}, {}), 10);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], line);
    }
}

TEST(PesParser, StartCodesAfterJunkAndLeadingZeros) {
    const Bytes packet = Packet(0xE0, 0x80, Timestamp(2, 1234), {0x42});
    // Four zeros come before the packet's own two. The start code is the last two zeros and the
    // 01, so the start must be reported at 5, not at the first zero.
    const auto lines = Parse(Join({{0x12, 0x00, 0x00, 0x00, 0x00}, packet}), 1000);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "start 5 224 9");
    EXPECT_EQ(lines[2], "pts 14 1234");
    // Two zeros, then a start code, all at the very beginning.
    EXPECT_EQ(Parse(Join({{0x00, 0x00}, packet}), 3)[0], "start 2 224 9");
}

TEST(PesParser, StreamsWithoutHeader) {
    // Padding is skipped whole; private_stream_2 is all payload.
    const Bytes padding{0x00, 0x00, 0x01, 0xBE, 0x00, 0x05, 0x00, 0x00, 0x01, 0xE0, 0x00};
    // The padding body before it contains the bytes of a start code, which must not be taken for a
    // packet. Padding takes 6 + 5 = 11 bytes, so this packet starts at 11 and its payload at 17.
    const Bytes private2{0x00, 0x00, 0x01, 0xBF, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes stream = Join({padding, private2});
    const auto lines = Parse(stream, stream.size());
    // Two starts and ten payload bytes; neither stream gives a header line.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "start 0 190 5");
    EXPECT_EQ(lines[1], "start 11 191 10");
    EXPECT_EQ(lines[2], "payload 17 1");
    EXPECT_EQ(lines[11], "payload 26 10");
    ExpectSameInEveryPieceSize(stream);
}

TEST(PesParser, HeaderFieldsOverrunningTheHeaderResynchronise) {
    // PTS and DTS need 10 header bytes; with 8 the DTS is not read.
    Bytes bad = Packet(0xE0, 0xC0, Join({Timestamp(3, 1), Timestamp(1, 2)}), {0x55});
    // Byte 8 is the header data length. The PTS takes 5 of the 8 bytes and leaves 3, too few for a
    // DTS. The leftover bytes hold no start code, so the next one found is the good packet at 20,
    // and the 0x55 is not reported as payload.
    bad[8] = 8;
    const Bytes good = Packet(0xE0, 0x80, Timestamp(2, 3), {0x66});
    const auto lines = Parse(Join({bad, good}), 1000);
    const std::vector<std::string> expected{
        "start 0 224 14", "header 6 0 0 1 0 0 3 0 0 0 0 0 0 8",  "pts 9 1",
        "start 20 224 9", "header 26 0 0 1 0 0 2 0 0 0 0 0 0 5", "pts 29 3",
        "payload 34 102"};
    EXPECT_EQ(lines, expected);
}

TEST(PesParser, MissingMarkerBitsResynchronise) {
    Bytes bad = Packet(0xE0, 0x80, Timestamp(2, 1), {});
    // The top two bits become 01 instead of 10. The start has already been reported by then, but
    // no header or PTS follows.
    bad[6] = 0x44;
    const Bytes good = Packet(0xE0, 0x00, {}, {0x77});
    const auto lines = Parse(Join({bad, good}), 1000);
    const std::vector<std::string> expected{
        "start 0 224 8", "start 14 224 4", "header 20 0 0 1 0 0 0 0 0 0 0 0 0 0", "payload 23 119"};
    EXPECT_EQ(lines, expected);
}

TEST(PesParser, PacketOfHeaderOnlyIsFollowedByTheNext) {
    // With no payload the length is 8 and the packet ends with its header, at 14. The parser must
    // look for a start code there and not wait for payload.
    const Bytes empty = Packet(0xE0, 0x80, Timestamp(2, 7), {});
    const Bytes next = Packet(0xE0, 0x80, Timestamp(2, 8), {0x01});
    const auto lines = Parse(Join({empty, next}), 1000);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "start 14 224 9");
    EXPECT_EQ(lines[5], "pts 23 8");
}

TEST(PesParser, UnboundedPacketTakesEverythingUntilRestart) {
    const Bytes first = Packet(0xE0, 0x80, Timestamp(2, 1), {0x01, 0x02}, false);
    const Bytes second = Packet(0xE0, 0x80, Timestamp(2, 2), {0x03}, false);
    PesLog p;
    const Bytes both = Join({first, second});
    // Without a length the parser cannot tell where the first packet ends, so the second one,
    // start code included, counts as payload: 2 + 15 bytes.
    p.FeedAt(both.data(), static_cast<int32_t>(both.size()), 0);
    int payload = 0, starts = 0;
    for (const auto& line : p.log.lines) {
        // Adds 1 for a line that begins with the word, otherwise 0.
        payload += line.rfind("payload", 0) == 0;
        starts += line.rfind("start", 0) == 0;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(payload, 2 + static_cast<int>(second.size()));
    // Ends the unbounded packet from outside, after which the same bytes are read as a packet of
    // their own.
    p.Restart();
    p.FeedAt(second.data(), static_cast<int32_t>(second.size()), 0);
    EXPECT_EQ(p.log.lines.back(), "payload 14 3");
    EXPECT_EQ(p.log.lines[p.log.lines.size() - 2], "pts 9 2");
}

TEST(PesParser, StuffingAfterTheFieldsIsSkipped) {
    const Bytes packet = Packet(0xE0, 0x80, Join({Timestamp(2, 5), {0xFF, 0xFF, 0xFF}}), {0xAB});
    const auto lines = Parse(packet, packet.size());
    // Header data is 5 bytes of PTS and 3 of stuffing, so the payload starts at 9 + 8 = 17. The
    // stuffing leaves no line in the log.
    EXPECT_EQ(lines.back(), "payload 17 171");
    EXPECT_EQ(lines.size(), 4u);
}

}  // namespace
