/*
 * Checks the conversion of H.264 access units from start-code form to length-prefixed form, the
 * search for a single unit inside them, and the removal of ADTS headers from AAC frames. Inputs
 * and expected outputs are built from the same short byte strings, so a case reads as a list of
 * units in and a list of units out. The converter keeps the last parameter sets it has seen, and
 * the table test relies on that by running its cases in order on a single object.
 */
#include "plugins/fmp4/nal_unit_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/fmp4/tests/fmp4_test_support.h"

namespace {

using fmp4test::AnnexB;
using fmp4test::Idr;
using fmp4test::kPps;
using fmp4test::kSps;
using fmp4test::Slice;

std::string Bytes(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Each unit behind its 4-byte length.
std::string Prefixed(const std::vector<std::string>& units) {
    std::string out;
    for (const std::string& u : units) {
        const auto n = static_cast<std::uint32_t>(u.size());
        // Most significant byte first: a unit of 300 bytes gets 00 00 01 2C. The braces build the
        // string from four separate chars, so zero bytes stay in it.
        out += std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
        out += u;
    }
    return out;
}

// The unit type is the low five bits of the first byte, here 9. The converter is expected to put
// exactly these two bytes in front when the input has no delimiter.
const std::string kAud("\x09\xF0", 2);
const std::string kSei("\x06\x05\x01\x80", 4);

struct Converted {
    std::string payload;
    bool key = false;
    std::int32_t result = 0;
};

// The payload and key flag start fresh on each call, so whatever carries over between two calls
// lives in the converter itself.
Converted Convert(NALUNITSUPPORT* nal, const std::string& au) {
    Converted out;
    std::vector<std::uint8_t> payload;
    out.result = nal->ConvertAccessUnit(reinterpret_cast<const std::uint8_t*>(au.data()),
                                        static_cast<std::uint32_t>(au.size()), &payload, &out.key);
    out.payload = Bytes(payload);
    return out;
}

TEST(NalUnitSupport, AccessUnitsBecomeLengthPrefixedWithDelimiterAndParameterSets) {
    // The length is spelled out because the third byte is zero, where a plain C string would end.
    const std::string sps2 = std::string("\x67\x4d\x00\x28\x99", 5);
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
        // Set only for a picture made up of IDR slices: the case mixing IDR and non-IDR slices
        // expects false, and no parameter sets inserted either.
        bool key;
        // The SPS the converter should hold after the case; empty means none has been seen yet.
        std::string spsAfter;
    } cases[] = {
        {"non-IDR slice after a 4-byte code", AnnexB({Slice()}), Prefixed({kAud, Slice()}), false,
         ""},
        {"delimiter, SPS, PPS, IDR", AnnexB({kAud, kSps, kPps, Idr()}),
         Prefixed({kAud, kSps, kPps, Idr()}), true, kSps},
        {"IDR without its own sets takes the earlier ones", AnnexB({Idr()}),
         Prefixed({kAud, kSps, kPps, Idr()}), true, kSps},
        {"IDR and non-IDR slices together", AnnexB({kAud, Idr(), Slice()}),
         Prefixed({kAud, Idr(), Slice()}), false, kSps},
        {"non-IDR carrying an SPS keeps it and replaces the buffer", AnnexB({kAud, sps2, Slice()}),
         Prefixed({kAud, sps2, Slice()}), false, sps2},
        {"IDR with SEI: own delimiter and sets before the SEI dropped",
         AnnexB({kAud, kSps, kPps, kSei, Idr()}), Prefixed({kAud, kSps, kPps, kSei, Idr()}), true,
         kSps},
        {"3-byte start codes",
         std::string("\0\0\1", 3) + Slice() + std::string("\0\0\1", 3) + Slice(4),
         Prefixed({kAud, Slice(), Slice(4)}), false, kSps},
        {"no start code at all", std::string("\x41\x42\x43", 3), Prefixed({kAud}), false, kSps},
    };
    // The order of the cases matters. The second one supplies the sets that the third has
    // inserted, the fifth leaves sps2 behind, and the sixth brings kSps back for the last two.
    NALUNITSUPPORT nal;
    for (const Case& c : cases) {
        const Converted out = Convert(&nal, c.input);
        EXPECT_EQ(out.result, 0) << c.name;
        EXPECT_EQ(out.payload, c.expected) << c.name;
        EXPECT_EQ(out.key, c.key) << c.name;
        EXPECT_EQ(Bytes(nal.Sps()), c.spsAfter) << c.name;
        // The PPS is compared only once one has arrived. It stays kPps even after sps2, which
        // shows that a new SPS leaves the stored PPS alone.
        if (!c.spsAfter.empty()) EXPECT_EQ(Bytes(nal.Pps()), kPps) << c.name;
    }
}

// A set that is still missing has to be left out altogether; writing it anyway would add a bare
// length of zero. The picture counts as a key picture all the same.
TEST(NalUnitSupport, AnIdrBeforeAnyParameterSetCarriesNoEmptyUnits) {
    NALUNITSUPPORT nal;
    const Converted out = Convert(&nal, AnnexB({Idr()}));
    EXPECT_TRUE(out.key);
    EXPECT_EQ(out.payload, Prefixed({kAud, Idr()}));
    NALUNITSUPPORT withSps;
    // The length is a literal, while the expected output holds the whole of kSps, so the two must
    // change together.
    withSps.SetSps(reinterpret_cast<const std::uint8_t*>(kSps.data()), 6);
    EXPECT_EQ(Convert(&withSps, AnnexB({Idr()})).payload, Prefixed({kAud, kSps, Idr()}));
}

TEST(NalUnitSupport, FindNalUnitStopsAtTheFirstSlice) {
    const std::string data = AnnexB({kSps, kPps, Idr()});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const auto n = static_cast<std::uint32_t>(data.size());
    NALUNITSUPPORT::Unit unit;
    // Type 8 is the PPS, found behind the SPS and returned without its start code. Type 6 is not
    // in the data, and the SPS in `late` sits behind a slice, so both of those searches fail.
    ASSERT_TRUE(NALUNITSUPPORT::FindNalUnit(bytes, n, 8, &unit));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit.data), unit.length), kPps);
    EXPECT_FALSE(NALUNITSUPPORT::FindNalUnit(bytes, n, 6, &unit));
    const std::string late = AnnexB({Slice(), kSps});
    EXPECT_FALSE(NALUNITSUPPORT::FindNalUnit(reinterpret_cast<const std::uint8_t*>(late.data()),
                                             static_cast<std::uint32_t>(late.size()), 7, &unit));
}

// An ADTS header of a frame of `length` bytes.
std::string Adts(std::uint32_t length, bool crc) {
    // The lowest bit of the second byte says that no CRC follows, hence 0xF1 without one and 0xF0
    // with one.
    std::string h = {'\xFF', static_cast<char>(crc ? 0xF0 : 0xF1), '\x4C', '\x80', 0, 0, '\xFC'};
    // The 13-bit frame length is split 2, 8 and 3 bits over three bytes. A length of 57 gives
    // 0x80, 0x07 and 0x3F.
    h[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
    h[4] = static_cast<char>((length >> 3) & 0xFF);
    h[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
    if (crc) h += std::string("\x12\x34", 2);
    return h;
}

TEST(NalUnitSupport, AdtsHeadersAreCheckedAndRemoved) {
    // Fifty bytes that do not start with 0xFF, so they cannot pass for a header. The right frame
    // lengths are therefore 7 + 50 = 57, and 9 + 50 = 59 with the CRC.
    const std::string body(50, '\x5A');
    struct Case {
        const char* name;
        std::string sample;
        std::int32_t result;
        std::string payload;
        // Compared with hadHeader below; it has nothing to do with key pictures.
        bool key;
    } cases[] = {
        {"without CRC", Adts(57, false) + body, 0, body, true},
        {"with CRC", Adts(59, true) + body, 0, body, true},
        {"length field too small", Adts(56, false) + body, KelixResult::kMultiplexerBadAudioInfo,
         "", false},
        {"length field too large", Adts(58, false) + body, KelixResult::kMultiplexerBadAudioInfo,
         "", false},
        {"shorter than its header", std::string("\xFF\xF1\x4C", 3),
         KelixResult::kMultiplexerBadAudioInfo, "", false},
        {"raw frame stays whole", body, 0, body, false},
    };
    for (const Case& c : cases) {
        NALUNITSUPPORT::AdtsResult out;
        EXPECT_EQ(NALUNITSUPPORT::CheckAdts(reinterpret_cast<const std::uint8_t*>(c.sample.data()),
                                            c.sample.size(), &out),
                  c.result)
            << c.name;
        // A case that expects a negative result ends here, and its payload and key columns are not
        // looked at.
        if (c.result < 0) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.payload), out.length), c.payload)
            << c.name;
        EXPECT_EQ(out.hadHeader, c.key) << c.name;
    }
}

}  // namespace
