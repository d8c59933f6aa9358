/*
 * Runs hand-built and recorded H.264 bytes through a parameter set scanner and compares the SPS
 * and PPS it collects with the expected ones. Bytes go in through Feed, whole or in pieces; the
 * results are read from Sps() and Pps(), which start open and close when their unit ends. Stored
 * bytes leave out the NAL header but keep the emulation prevention bytes. The hand-built streams
 * use start codes or four-byte lengths, and the recorded transport stream is checked against a
 * separate Annex B file.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/avc_param_set_scanner.h"
#include "formats/avc/tests/avc_stream_builder.h"
#include "formats/avc/tests/event_log.h"
#include "formats/avc/tests/test_media.h"

namespace {

using parsers_test::Join;
using Bytes = std::vector<uint8_t>;

Bytes Contents(const MPEG::AVCParamSetScanner::Buffer& b) {
    return b.Length() > 0 ? Bytes(b.Data(), b.Data() + b.Length()) : Bytes{};
}

// The 00 00 03 escapes must come back unchanged. The zero runs that end in 02 differ from a start
// code in their last byte alone, so a scanner that ended a unit on zeros would cut this one short.
const Bytes kSps{0x64, 0x00, 0x1F, 0xAC, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32,
                 0x0F, 0x18, 0x31, 0x96, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x05};
const Bytes kPps{0xEE, 0x3C, 0xB0};

TEST(AvcParamSetScanner, CopiesTheFirstSpsAndPpsWithTheirEscapes) {
    const Bytes stream =
        Join({Bytes{0x12, 0x00, 0x00, 0x02, 0x67, 0x99},  // no start code
              Bytes{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0},  // delimiter: skipped
              Bytes{0x00, 0x00, 0x00, 0x01, 0x67}, kSps, Bytes{0x00, 0x00, 0x00, 0x01, 0x68}, kPps,
              Bytes{0x00, 0x00, 0x01, 0x67, 0x11, 0x22},  // a second SPS
              Bytes{0x00, 0x00, 0x01, 0x65, 0x88}});
    // Pieces of 1 and 7 bytes split start codes and bodies between calls, so the scanner has to
    // carry its state from one Feed to the next.
    for (size_t piece : {stream.size(), size_t{1}, size_t{7}}) {
        MPEG::AVCParamSetScanner scanner;
        EXPECT_TRUE(scanner.Sps().Open());
        EXPECT_TRUE(scanner.Pps().Open());
        parsers_test::FeedInPieces(
            stream, piece, [&](const uint8_t* d, int32_t n, int32_t) { scanner.Feed(d, n); });
        EXPECT_EQ(Contents(scanner.Sps()), kSps) << piece;
        EXPECT_EQ(Contents(scanner.Pps()), kPps) << piece;
        EXPECT_TRUE(scanner.Sps().Complete());
        EXPECT_TRUE(scanner.Pps().Complete());
        // The 27 bytes of kSps are no multiple of 16, so the capacity must be at least 32 here.
        EXPECT_EQ(scanner.Sps().Capacity() % 16, 0);
        EXPECT_GE(scanner.Sps().Capacity(), scanner.Sps().Length());
    }
}

TEST(AvcParamSetScanner, ThreeByteStartCodesCount) {
    const Bytes stream = Join({Bytes{0x00, 0x00, 0x01, 0x67}, kSps, Bytes{0x00, 0x00, 0x01, 0x68},
                               kPps, Bytes{0x00, 0x00, 0x01, 0x65, 0x10}});
    MPEG::AVCParamSetScanner scanner;
    scanner.Feed(stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_EQ(Contents(scanner.Sps()), kSps);
    EXPECT_EQ(Contents(scanner.Pps()), kPps);
}

TEST(AvcParamSetScanner, AnyStartCodeEndsAUnit) {
    // A picture parameter set followed by an SEI unit behind a three-byte start code.
    const Bytes stream = Join(
        {Bytes{0x00, 0x00, 0x00, 0x01, 0x68}, kPps, Bytes{0x00, 0x00, 0x01, 0x06, 0x05, 0x10}});
    MPEG::AVCParamSetScanner scanner;
    scanner.Feed(stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_EQ(Contents(scanner.Pps()), kPps);
    EXPECT_FALSE(scanner.Pps().Open());
    EXPECT_TRUE(scanner.Sps().Open());
    EXPECT_EQ(scanner.Sps().Length(), 0);
}

TEST(AvcParamSetScanner, LengthPrefixedUnits) {
    // The length is big-endian and counts the header byte: kPps has 3 bytes, so its unit starts 00
    // 00 00 04 68.
    auto unit = [](uint8_t header, const Bytes& body) {
        const uint32_t n = static_cast<uint32_t>(body.size() + 1);
        return Join({Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), header},
                     body});
    };
    const Bytes stream =
        Join({unit(0x09, {0xF0}), unit(0x67, kSps), unit(0x68, kPps), unit(0x65, Bytes(40, 0x00))});
    for (size_t piece : {stream.size(), size_t{1}, size_t{3}}) {
        // The argument 1 makes the scanner read lengths in place of start codes.
        MPEG::AVCParamSetScanner scanner(1);
        parsers_test::FeedInPieces(
            stream, piece, [&](const uint8_t* d, int32_t n, int32_t) { scanner.Feed(d, n); });
        EXPECT_EQ(Contents(scanner.Sps()), kSps);
        EXPECT_EQ(Contents(scanner.Pps()), kPps);
    }
}

// The units of an Annex B stream: for each, its header byte and the bytes after
// it up to the next start code, as they are (escapes kept).
std::vector<std::pair<uint8_t, Bytes>> Units(const Bytes& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    std::vector<std::pair<uint8_t, Bytes>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Stepping back 3 bytes leaves the extra zero of a four-byte start code, which the loop
        // then drops. In 00 00 01 68 EE 00 00 00 01 65 the headers are at 3 and 9, so end goes
        // from 6 to 5 and the body is EE.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        units.push_back({s[starts[k]], Bytes(s.begin() + static_cast<std::ptrdiff_t>(starts[k]) + 1,
                                             s.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    return units;
}

TEST(AvcParamSetScanner, FindsTheParameterSetsInRawTransportPackets) {
    auto& media = parsers_test::TestMedia::Get();
    Bytes sps, pps;
    for (const auto& [header, body] : Units(media.Bytes("v.h264"))) {
        if ((header & 0x1F) == 7 && sps.empty()) sps = body;
        if ((header & 0x1F) == 8 && pps.empty()) pps = body;
    }
    ASSERT_FALSE(sps.empty());
    ASSERT_FALSE(pps.empty());

    const Bytes ts = media.Bytes("av.ts");
    MPEG::AVCParamSetScanner scanner;
    // Pieces of 512 bytes do not line up with the 188-byte transport packets, and packet headers
    // pass through the scanner too. Feeding stops once both sets are complete.
    for (size_t off = 0; off < ts.size() && !(scanner.Sps().Complete() && scanner.Pps().Complete());
         off += 512)
        scanner.Feed(ts.data() + off, static_cast<int32_t>(std::min<size_t>(512, ts.size() - off)));
    EXPECT_EQ(Contents(scanner.Sps()), sps);
    EXPECT_EQ(Contents(scanner.Pps()), pps);
}

}  // namespace
