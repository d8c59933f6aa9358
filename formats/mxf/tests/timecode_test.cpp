/*
 * Checks the timecode item's eight output bytes in two ways: against libavutil's text for a long
 * run of drop-frame counts, and against hand-written hex for chosen frames, user bits and flag
 * bits. The helpers turn the bytes back into text, so the comparison with libavutil covers the
 * packing as well as the frame arithmetic.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <cstdio>
#include <string>

#include "formats/mxf/tests/memory_sink.h"
#include "formats/mxf/values.h"

using namespace MXF;

namespace {

class TimecodeTest : public mxf_test::PoolCheck {};

// Reads one packed byte, tens in the high four bits: 0x24 gives 24. Flag bits must be masked off
// first.
int Bcd(uint8_t b) {
    return (b >> 4) * 10 + (b & 15);
}

// hh:mm:ss:ff (';' before the frames for drop frame) from the eight bytes.
std::string Decode(const uint8_t* b, uint32_t fps) {
    const bool drop = b[0] & 0x40;
    int frames = Bcd(b[0] & 0x3f);
    // Above 30 fps the byte holds half the frame number and a mark bit the odd frame: at 50 fps,
    // 24 with the mark set gives 49.
    if (fps > 30) frames = 2 * frames + ((fps == 50 ? b[3] : b[1]) & 0x80 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", Bcd(b[3] & 0x3f), Bcd(b[2] & 0x7f),
                  Bcd(b[1] & 0x7f), drop ? ';' : ':', frames);
    return text;
}

}  // namespace

TEST_F(TimecodeTest, AgreesWithLibavutilForTwoDaysOfDropFrame) {
    for (uint32_t fps : {30u, 60u}) {
        AVTimecode reference;
        ASSERT_EQ(
            av_timecode_init(&reference, AVRational{static_cast<int>(fps) * 1000, 1001},
                             AV_TIMECODE_FLAG_DROPFRAME | AV_TIMECODE_FLAG_24HOURSMAX, 0, nullptr),
            0);
        TK::BasicTimeCode tc;
        tc.SetRate(fps, true);
        Timecode_Impl item(nullptr, -1, tc);
        // The second day checks that the count wraps at midnight, as the 24-hour flag makes the
        // reference do.
        const int64_t frames = 2LL * tc.FramesPerDay();
        char expected[AV_TIMECODE_STR_SIZE];
        int mismatches = 0;
        for (int64_t n = 0; n < frames; ++n) {
            tc.SetFrame(n);
            // One item serves the whole loop, so a stale byte or a field mark left from the
            // previous frame would show as a mismatch.
            item.SetTimecode(tc);
            av_timecode_make_string(&reference, expected, static_cast<int>(n));
            const std::string got = Decode(item.SMPTEBytes(), fps);
            // Every mismatch is counted but only the first four are printed.
            if (got != expected && ++mismatches < 5)
                ADD_FAILURE() << fps << " fps frame " << n << ": " << got << " vs " << expected;
        }
        EXPECT_EQ(mismatches, 0) << fps;
    }
}

TEST_F(TimecodeTest, BytesAndFlags) {
    struct Case {
        uint32_t fps;
        bool drop;
        int64_t frame;
        const char* hex;
    } cases[] = {
        {25, false, 0, "00 00 00 00 11 22 33 44"},
        {25, false, 25 * 3600 * 10 + 24, "24 00 00 10 11 22 33 44"},
        {30, true, 107892, "40 00 00 01 11 22 33 44"},
        {30, true, 1800, "42 00 01 00 11 22 33 44"},
        {60, true, 3, "41 80 00 00 11 22 33 44"},
        {50, false, 99, "24 01 00 80 11 22 33 44"},
    };
    for (const Case& c : cases) {
        TK::BasicTimeCode tc;
        tc.SetRate(c.fps, c.drop);
        tc.SetFrame(c.frame);
        Timecode_Impl item(nullptr, -1, tc, 0x11223344);
        item.RecordCoding(0, KLVItem::kLengthNone);
        EXPECT_EQ(mxf_test::WrittenHex(item), c.hex) << c.fps << " " << c.frame;
    }
    // Flag bits are kept; an invalid timecode reads hours 25.
    TK::BasicTimeCode invalid;
    // The rejected time leaves hours at 25, and 0x25 with both hour flags 0xc0 gives the expected
    // e5.
    invalid.SetFromHMSF(30, 0, 0, 0, TK::BasicTimeCode::kReject);
    Timecode_Impl item(nullptr, -1, invalid);
    item.SetFlagBits(0x80, 0x80, 0x80, 0xc0);
    item.RecordCoding(0, KLVItem::kLengthNone);
    EXPECT_EQ(mxf_test::WrittenHex(item), "80 80 80 e5 00 00 00 00");
}
