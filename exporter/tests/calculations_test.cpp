/*
 * These tests check the exporter's size, bit rate and channel layout arithmetic as plain
 * functions, with no host or exporter instance. Most run a table of cases through one function,
 * and the last size table sends each case through both ExactScaledSize and ScaledSize, so the
 * exact figure and the dialog's figure are held against each other.
 */
#include "exporter/calculations.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExporterCalculations, DefaultVideoBitRate) {
    struct Case {
        std::uint32_t w, h;
        // EXPECT_EQ compares floats exactly, so the function has to return these very numbers, not
        // values close to them.
        float kbps;
    } cases[] = {
        {960, 540, 2390},
        {1280, 720, 3840},
        {480, 270, 990},
        {240, 134, 630},
        {176, 120, 600},
        {1920, 1080, 8000},
        {3840, 2160, 8000},
        // Below 21120 pixels the line goes under 600 and clamps, rather than
        // wrapping around to the top.
        {160, 90, 600},
        {0, 0, 600},
        {1, 1, 600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EXPORTER::DefaultVideoBitRate(c.w, c.h), c.kbps) << c.w << "x" << c.h;
}

TEST(ExporterCalculations, ScaledSizeNeverScalesUp) {
    // The width is divided from the display width, not the stored one: 1440x1080 shown 1920 wide
    // at scale 2 gives 960x540. Odd results are cut to even, so 1080 / 8 = 135 becomes 134. A
    // source smaller than the class asked for keeps its size, as 100x100 does at scale 4.
    struct Case {
        std::int32_t scale;
        std::uint32_t w, h, display;
        std::uint32_t outW, outH;
    } cases[] = {
        {0, 1920, 1080, 1920, 1920, 1080},
        {1, 1920, 1080, 1920, 1920, 1080},
        {2, 1920, 1080, 1920, 960, 540},
        {3, 1920, 1080, 1920, 480, 270},
        {4, 1920, 1080, 1920, 240, 134},
        {5, 1920, 1080, 1920, 1920, 1080},
        {6, 1920, 1080, 1920, 1920, 1080},
        {1, 3840, 2160, 3840, 1920, 1080},
        {6, 3840, 2160, 3840, 3840, 2160},
        {2, 3840, 2160, 3840, 960, 540},
        {2, 720, 480, 720, 720, 480},
        {2, 1440, 1080, 1920, 960, 540},
        // 15 pixels short still counts as the class above.
        {2, 1905, 1065, 1905, 952, 532},
        {4, 100, 100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        EXPORTER::ScaledSize(c.scale, c.w, c.h, c.display, &w, &h);
        EXPECT_EQ(w, c.outW) << c.scale << " " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.outH) << c.scale << " " << c.w << "x" << c.h;
    }
}

TEST(ExporterCalculations, DisplayWidthCountsZeroDenominatorAsOne) {
    EXPECT_EQ(EXPORTER::DisplayWidth(1440, 4, 3), 1920);
    // The division drops the fraction: 720 * 10 / 11 is 654.5 and gives 654.
    EXPECT_EQ(EXPORTER::DisplayWidth(720, 10, 11), 654);
    EXPECT_EQ(EXPORTER::DisplayWidth(1920, 1, 0), 1920);
    // Past 32 bits it is not wrapped.
    EXPECT_EQ(EXPORTER::DisplayWidth(320, 2147483647, 1), 687194767040);
    EXPECT_EQ(EXPORTER::DisplayWidth(-320, 2147483647, 1), -687194767040);
}

// The size asked for keeps its odd sides and its width past 32 bits; the
// dialog's size is that cut to even and held to 32 bits.
TEST(ExporterCalculations, ExactScaledSizeBeforeTheCut) {
    struct Case {
        std::int32_t scale;
        std::uint32_t w, h;
        std::int64_t display;
        std::int64_t exactW, exactH;
        // The dialog's limits show in the last two columns: 16385 is cut to 16384, a side of 1
        // becomes 0, a width past 32 bits stops at 2147483646, the largest even signed 32-bit
        // value, and a negative width becomes 0. The divisor applies to both sides, so 65540x720
        // by 4 is 16385x180.
        std::uint32_t divisor, outW, outH;
    } cases[] = {
        {0, 16385, 1000, 16385, 16385, 1000, 1, 16384, 1000},
        {0, 1, 1, 1, 1, 1, 1, 0, 0},
        {3, 65540, 720, 65540, 16385, 180, 4, 16384, 180},
        {0, 320, 180, 687194767040, 687194767040, 180, 1, 2147483646, 180},
        {0, 320, 180, -687194767040, -687194767040, 180, 1, 0, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const EXPORTER::ExactSize exact = EXPORTER::ExactScaledSize(c.scale, c.w, c.h, c.display);
        EXPECT_EQ(exact.width, c.exactW);
        EXPECT_EQ(exact.height, c.exactH);
        EXPECT_EQ(exact.divisor, c.divisor);
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        EXPORTER::ScaledSize(c.scale, c.w, c.h, c.display, &w, &h);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

TEST(ExporterCalculations, AudioBitRateAndLayouts) {
    EXPECT_EQ(EXPORTER::AudioBitRate(0), 64000u);
    EXPECT_EQ(EXPORTER::AudioBitRate(1), 96000u);
    EXPECT_EQ(EXPORTER::AudioBitRate(2), 128000u);
    // An index outside the list gets the same rate as index 2.
    EXPECT_EQ(EXPORTER::AudioBitRate(-1), 128000u);
    EXPECT_STREQ(EXPORTER::ChannelLayoutLabel(1), "Stereo");
    EXPECT_STREQ(EXPORTER::ChannelLayoutLabel(9), "16-Channel Mono");
    // An unknown layout has no label but still counts as 16 tracks, so callers must handle the
    // null label themselves.
    EXPECT_EQ(EXPORTER::ChannelLayoutLabel(12), nullptr);
    EXPECT_EQ(EXPORTER::ChannelLayoutTracks(3), 4);
    EXPECT_EQ(EXPORTER::ChannelLayoutTracks(12), 16);
    EXPECT_EQ(EXPORTER::ChannelLayoutTracks(-1), 16);
}

}  // namespace
