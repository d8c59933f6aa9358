/*
 * Checks the inspector's size and rate arithmetic from tables, without opening a stream. One test
 * feeds hand-built sequence parameters, with or without a VUI, to the size calculation and
 * compares coded and display sizes. The other turns timestamp steps and mean frame durations into
 * a rate fraction, or expects them to be refused.
 */
#include "importer/hls/ts_stream_inspector.h"

#include <gtest/gtest.h>

namespace {

using Inspector = HLS::TS_VideoStreamInspector_Impl;

// Sizes go in as whole counts of 16-sample units, so 120 by 68 means 1920x1088. Crops are raw
// offsets, still to be scaled by chroma format and field coding; the remaining fields stay zero.
MPEG::AVCSequenceParameters Sps(int mbs_w, int map_units_h, int frame_mbs_only, int chroma,
                                int crop_left, int crop_right, int crop_top, int crop_bottom) {
    MPEG::AVCSequenceParameters sps{};
    sps.PicWidthInMbs = mbs_w;
    sps.PicHeightInMapUnits = map_units_h;
    sps.frame_mbs_only_flag = std::uint8_t(frame_mbs_only);
    sps.ChromaArrayType = std::uint8_t(chroma);
    // 4:2:0 unless monochrome, 4:2:2 for ChromaArrayType 2, 4:4:4 for 3.
    sps.SubWidthC = chroma == 3 ? 1 : 2;
    // Monochrome ends up with 2 and 1 here, yet its case expects one-sample crop steps: offsets 1
    // and 1 take 640 to 638, where scaling by SubWidthC would give 636.
    sps.SubHeightC = chroma == 1 ? 2 : 1;
    sps.frame_cropping_flag =
        std::uint8_t((crop_left | crop_right | crop_top | crop_bottom) != 0 ? 1 : 0);
    sps.frame_crop_left_offset = crop_left;
    sps.frame_crop_right_offset = crop_right;
    sps.frame_crop_top_offset = crop_top;
    sps.frame_crop_bottom_offset = crop_bottom;
    return sps;
}

TEST(TsStreamInspector, PictureSizesFromTheSequenceParameters) {
    // With field coding, 34 map units are 68 macroblock rows, and a crop of 2 removes 2 * 2 * 2 =
    // 8 lines. Aspect scaling widens the cropped width and drops the fraction: 720 * 12 / 11 =
    // 785.45 gives 785. An oversized crop must give 0, not an unsigned wraparound.
    struct Case {
        const char* what;
        MPEG::AVCSequenceParameters sps;
        int aspect_idc;  // -1: no VUI; 0: VUI without aspect
        std::uint16_t sar_w, sar_h;
        std::uint32_t width, height, display_width, display_height;
    } cases[] = {
        {"1088 coded, bottom crop 4", Sps(120, 68, 1, 1, 0, 0, 0, 4), -1, 0, 0, 1920, 1088, 1920,
         1080},
        {"field coding doubles the map units and the crop", Sps(120, 34, 0, 1, 0, 0, 0, 2), -1, 0,
         0, 1920, 1088, 1920, 1080},
        {"monochrome crops in samples", Sps(40, 23, 1, 0, 1, 1, 0, 8), -1, 0, 0, 640, 368, 638,
         360},
        {"4:2:2 crops rows one by one", Sps(40, 23, 1, 2, 0, 0, 0, 8), -1, 0, 0, 640, 368, 640,
         360},
        {"4:4:4 crops columns one by one", Sps(40, 23, 1, 3, 0, 6, 0, 8), -1, 0, 0, 640, 368, 634,
         360},
        {"4:3 samples (idc 14)", Sps(90, 68, 1, 1, 0, 0, 0, 4), 14, 0, 0, 1440, 1088, 1920, 1080},
        {"extended 4:3", Sps(90, 68, 1, 1, 0, 0, 0, 4), 255, 4, 3, 1440, 1088, 1920, 1080},
        {"extended with a zero term is square", Sps(90, 68, 1, 1, 0, 0, 0, 4), 255, 4, 0, 1440,
         1088, 1440, 1080},
        {"idc 0 is square", Sps(90, 68, 1, 1, 0, 0, 0, 4), 0, 0, 0, 1440, 1088, 1440, 1080},
        {"reserved idc 17 is square", Sps(90, 68, 1, 1, 0, 0, 0, 4), 17, 0, 0, 1440, 1088, 1440,
         1080},
        {"idc 2 (12:11)", Sps(45, 36, 1, 1, 0, 0, 0, 0), 2, 0, 0, 720, 576, 785, 576},
        {"idc 3 (10:11)", Sps(45, 36, 1, 1, 0, 0, 0, 0), 3, 0, 0, 720, 576, 654, 576},
        {"a crop past the picture leaves nothing", Sps(2, 2, 1, 1, 20, 0, 0, 40), -1, 0, 0, 32, 32,
         0, 0},
    };
    for (const Case& c : cases) {
        MPEG::AVCVuiParameters vui{};
        vui.aspect_ratio_info_present_flag = c.aspect_idc > 0 ? 1 : 0;
        // Without the guard, -1 would become 255, the extended aspect code.
        vui.aspect_ratio_idc = std::uint8_t(c.aspect_idc > 0 ? c.aspect_idc : 0);
        vui.sar_width = c.sar_w;
        vui.sar_height = c.sar_h;
        std::uint32_t w = 0, h = 0, dw = 0, dh = 0;
        Inspector::Sizes(c.sps, c.aspect_idc >= 0 ? &vui : nullptr, w, h, dw, dh);
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        EXPECT_EQ(dw, c.display_width) << c.what;
        EXPECT_EQ(dh, c.display_height) << c.what;
    }
}

TEST(TsStreamInspector, RatesFromTimestampSteps) {
    struct Case {
        std::int64_t value;
        bool known;
        std::uint64_t num, den;
    };
    // Steps are 90 kHz ticks: 90000 / 3600 = 25. One frame at 24000/1001 lasts 3753.75 ticks, so
    // both neighbouring whole numbers must match. 10800 is three frames at 25, which must not pass
    // for a rate.
    const Case steps[] = {
        {1800, true, 50, 1},  {3000, true, 30, 1}, {3003, true, 30000, 1001},
        {3600, true, 25, 1},  {3750, true, 24, 1}, {1500, false, 0, 0},
        {3753, true, 24000, 1001}, {3754, true, 24000, 1001},
        {10800, false, 0, 0}, {0, false, 0, 0},    {-3600, false, 0, 0},
    };
    for (const Case& c : steps) {
        std::uint64_t num = 0, den = 0;
        EXPECT_EQ(Inspector::RateOfPtsStep(c.value, num, den), c.known) << c.value;
        EXPECT_EQ(num, c.num) << c.value;
        EXPECT_EQ(den, c.den) << c.value;
    }
    // Means are in microseconds: 1000000 / 40000 = 25.
    const Case means[] = {
        {16666, true, 60, 1}, {16675, true, 60000, 1001}, {16683, false, 0, 0},
        {20000, true, 50, 1}, {33333, true, 30, 1},       {33366, true, 30000, 1001},
        {40000, true, 25, 1}, {41666, true, 24, 1},       {41708, true, 24000, 1001},
        {0, false, 0, 0},
    };
    for (const Case& c : means) {
        // Fresh zeros for each case, so a refused value must also leave both at zero.
        std::uint64_t num = 0, den = 0;
        EXPECT_EQ(Inspector::RateOfMeanDuration(c.value, num, den), c.known) << c.value;
        EXPECT_EQ(num, c.num) << c.value;
        EXPECT_EQ(den, c.den) << c.value;
    }
}

}  // namespace
