/*
 * Tests how PIXELLAYOUT describes a source picture and converts it to a destination format. Small
 * synthetic pictures run through its kernels, and the bytes are compared with values worked out in
 * the test, with tabled colours or with ffmpeg's output. A conversion sets timing, then the
 * destination, then the source layout and its modifiers, then selects kernels and runs one; planar
 * destinations also need an output buffer before the run. The order matters, since later calls
 * check or reset what earlier ones set. Configure, Bgra and ConvertBgra hold the shared steps, and
 * no state passes between tests.
 */
#include "exporter/pixel_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

using EXPORTER::PIXELLAYOUT;
namespace R = EXPORTER::PixelResult;

constexpr std::int32_t kOk = 0;

// A context with timing at 25 fps and a planar destination of w x h.
void Configure(PIXELLAYOUT& px, int format, int w, int h, int dividend = 0) {
    // Timing has to come first, because SetDestination answers kNotConfigured without it. Both
    // calls pass rate code 1, as a destination whose rate differs from the timing's is refused.
    ASSERT_EQ(px.SetTiming(0, 1, w, h, 0, 0, dividend, 0), kOk);
    ASSERT_EQ(px.SetDestination(format, 1, w, h), kOk);
}

// Builds a packed picture, top row first and without row padding, from a callable that returns {r,
// g, b, a} as ints. The bytes are stored as b, g, r, a, and each int is cut to its low eight bits.
std::vector<std::uint8_t> Bgra(int w, int h, auto&& pixel) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto p = pixel(x, y);  // {r, g, b, a}
            std::uint8_t* d = &data[(static_cast<std::size_t>(y) * w + x) * 4];
            d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = p[3];
        }
    return data;
}

TEST(PixelLayout, KnownPixelFormatsAreExactlyTheListedCodes) {
    const char* names[] = {"VUp7", "vup7", "VUx7", "vux7", "VUYA", "BGaL", "ARgL", "PRgL",
                           "XRgL", "BGpL", "BGxL", "vUYa", "BGra", "Bgra", "bgra", "VUya",
                           "Vuya", "vuya", "ARgb", "PRgb", "XRgb", "Argb", "Prgb", "Xrgb",
                           "argb", "prgb", "xrgb", "BGrp", "Bgrp", "bgrp", "VUyp", "vuyp",
                           "BGrx", "Bgrx", "bgrx", "VUyx", "vuyx"};
    // Guards the list itself, so that a name dropped from it by mistake does not quietly shrink
    // the test.
    ASSERT_EQ(std::size(names), 37u);
    for (const char* n : names) {
        // The name is the code's four bytes in memory (little-endian) order.
        const std::uint32_t code =
            static_cast<std::uint8_t>(n[0]) | static_cast<std::uint8_t>(n[1]) << 8 |
            static_cast<std::uint8_t>(n[2]) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(n[3])) << 24;
        EXPECT_TRUE(EXPORTER::IsKnownPixelFormat(code)) << n;
    }
    // Written as a number to pin the byte order apart from the loop's own packing: in memory it is
    // 62 67 72 61, which spells bgra.
    EXPECT_TRUE(EXPORTER::IsKnownPixelFormat(0x61726762));
    // Near misses as well as plain nonsense: 0x41524742 spells BGRA in capitals only, a casing
    // that is not in the list, and 0x61726763 is one above the code for bgra.
    for (std::uint32_t code : {0u, 0x41524742u, 0x61726763u, 0x37705555u, 0xFFFFFFFFu})
        EXPECT_FALSE(EXPORTER::IsKnownPixelFormat(code)) << std::hex << code;
}

TEST(PixelLayout, SourceSettersFillTheirLayouts) {
    using S = bool (PIXELLAYOUT::*)(std::int32_t, std::int32_t);
    // Width and height differ so that a setter which swaps them gives wrong strides or offsets.
    constexpr int W = 8, H = 4, WH = W * H;
    // One row per setter. The fields a, ry, gu and bv are the expected byte offsets of alpha, red
    // or Y, green or U, and blue or V. For NV21 at 8x4 the luma takes 32 bytes, V starts at 32, U
    // at 33 with a chroma step of 2, and the total is 48. Packed RGB rows expect zero for the
    // chroma sizes, step and stride.
    struct Case {
        const char* name;
        S setter;
        int cls, lumaStep, lumaStride, cw, ch, chromaStep, chromaStride, a, ry, gu, bv;
        long long total;
    } cases[] = {
        {"YUYV", &PIXELLAYOUT::SetYUYV, 9, 2, 2 * W, W / 2, H, 4, 2 * W, 0, 0, 1, 3, 2 * WH},
        {"UYVY", &PIXELLAYOUT::SetUYVY, 10, 2, 2 * W, W / 2, H, 4, 2 * W, 0, 1, 0, 2, 2 * WH},
        {"VUWide", &PIXELLAYOUT::SetPlanarVUWide, 1, 1, W, W / 2, H / 2, 1, W, 0, 0,
         WH + W * (H / 2), WH, WH * 3 / 2},
        {"VUSide", &PIXELLAYOUT::SetPlanarVUSideBySide, 1, 1, W, W / 2, H / 2, 1, W, 0, 0,
         WH + W / 2, WH, WH * 3 / 2},
        {"UVWide", &PIXELLAYOUT::SetPlanarUVWide, 1, 1, W, W / 2, H / 2, 1, W, 0, 0, WH,
         WH + W * (H / 2), WH * 3 / 2},
        {"UVSide", &PIXELLAYOUT::SetPlanarUVSideBySide, 1, 1, W, W / 2, H / 2, 1, W, 0, 0, WH,
         WH + W / 2, WH * 3 / 2},
        {"YV12", &PIXELLAYOUT::SetYV12, 1, 1, W, W / 2, H / 2, 1, W / 2, 0, 0, WH + WH / 4, WH,
         WH * 3 / 2},
        {"YV12b", &PIXELLAYOUT::SetYV12Planes, 1, 1, W, W / 2, H / 2, 1, W / 2, 0, 0, WH + WH / 4,
         WH, WH * 3 / 2},
        {"NV21", &PIXELLAYOUT::SetNV21, 1, 1, W, W / 2, H / 2, 2, W, 0, 0, WH + 1, WH, WH * 3 / 2},
        {"I420", &PIXELLAYOUT::SetI420, 1, 1, W, W / 2, H / 2, 1, W / 2, 0, 0, WH, WH + WH / 4,
         WH * 3 / 2},
        {"I422", &PIXELLAYOUT::SetI422, 1, 1, W, W / 2, H, 1, W / 2, 0, 0, WH, WH + WH / 2, WH * 2},
        {"I444", &PIXELLAYOUT::SetI444, 1, 1, W, W, H, 1, W, 0, 0, WH, 2 * WH, 3 * WH},
        {"YUV24", &PIXELLAYOUT::SetYUV24, 1, 3, 3 * W, W, H, 3, 3 * W, 0, 0, 1, 2, 3 * WH},
        {"VUY24", &PIXELLAYOUT::SetVUY24, 1, 3, 3 * W, W, H, 3, 3 * W, 0, 2, 1, 0, 3 * WH},
        {"RGB24", &PIXELLAYOUT::SetRGB24, 11, 3, 3 * W, 0, 0, 0, 0, 0, 0, 1, 2, 3 * WH},
        {"RGB48", &PIXELLAYOUT::SetRGB48, 11, 6, 6 * W, 0, 0, 0, 0, 0, 0, 2, 4, 6 * WH},
        {"BGR24", &PIXELLAYOUT::SetBGR24, 11, 3, 3 * W, 0, 0, 0, 0, 0, 2, 1, 0, 3 * WH},
        {"ARGB32", &PIXELLAYOUT::SetARGB32, 11, 4, 4 * W, 0, 0, 0, 0, 0, 1, 2, 3, 4 * WH},
        {"ARGB64", &PIXELLAYOUT::SetARGB64, 11, 8, 8 * W, 0, 0, 0, 0, 0, 2, 4, 6, 8 * WH},
        {"BGRA32", &PIXELLAYOUT::SetBGRA32, 11, 4, 4 * W, 0, 0, 0, 0, 3, 2, 1, 0, 4 * WH},
        {"P420", &PIXELLAYOUT::SetPlanar420, 4, 1, W, W / 2, H / 2, 1, W / 2, 0, 0, WH, WH + WH / 4,
         WH * 3 / 2},
        {"P422x16", &PIXELLAYOUT::SetPlanar422x16, 5, 2, 2 * W, W / 2, H, 2, W, 0, 0, 2 * WH,
         3 * WH, 4 * WH},
        {"P4444x16", &PIXELLAYOUT::SetPlanar4444x16, 6, 2, 2 * W, W, H, 2, 2 * W, 0, 2 * WH, 4 * WH,
         6 * WH, 8 * WH},
        {"P411", &PIXELLAYOUT::SetPlanar411, 4, 1, W, W / 4, H, 1, W / 4, 0, 0, WH, WH + WH / 4,
         WH * 3 / 2},
        {"P422", &PIXELLAYOUT::SetPlanar422, 4, 1, W, W / 2, H, 1, W / 2, 0, 0, WH, WH + WH / 2,
         2 * WH},
        {"P444", &PIXELLAYOUT::SetPlanar444, 4, 1, W, W, H, 1, W, 0, 0, WH, 2 * WH, 3 * WH},
        {"P420x10", &PIXELLAYOUT::SetPlanar420x10, 7, 1, W, W / 2, H / 2, 1, W / 2, 0, 0, WH,
         WH + WH / 4, WH * 3 / 2},
        {"P422x10", &PIXELLAYOUT::SetPlanar422x10, 7, 1, W, W / 2, H, 1, W / 2, 0, 0, WH,
         WH + WH / 2, 2 * WH},
        {"P444x10", &PIXELLAYOUT::SetPlanar444x10, 7, 1, W, W, H, 1, W, 0, 0, WH, 2 * WH, 3 * WH},
    };
    for (const Case& c : cases) {
        PIXELLAYOUT px;
        // Set beforehand so that the check below proves the setter clears the flag. For the same
        // reason, callers that want a flipped picture must call SetBottomUp after the source
        // setter.
        px.SetBottomUp(true);
        EXPECT_TRUE((px.*c.setter)(W, H)) << c.name;
        const auto& s = px.source();
        EXPECT_EQ(s.layoutClass, c.cls) << c.name;
        EXPECT_EQ(s.width, W) << c.name;
        EXPECT_EQ(s.lumaStep, c.lumaStep) << c.name;
        EXPECT_EQ(s.lumaStride, c.lumaStride) << c.name;
        EXPECT_EQ(s.chromaWidth, c.cw) << c.name;
        EXPECT_EQ(s.chromaHeight, c.ch) << c.name;
        EXPECT_EQ(s.chromaStep, c.chromaStep) << c.name;
        EXPECT_EQ(s.chromaStride, c.chromaStride) << c.name;
        EXPECT_EQ(s.offset[PIXELLAYOUT::kA], c.a) << c.name;
        EXPECT_EQ(s.offset[PIXELLAYOUT::kRY], c.ry) << c.name;
        EXPECT_EQ(s.offset[PIXELLAYOUT::kGU], c.gu) << c.name;
        EXPECT_EQ(s.offset[PIXELLAYOUT::kBV], c.bv) << c.name;
        EXPECT_EQ(s.totalSize, c.total) << c.name;
        EXPECT_FALSE(s.bottomUp) << c.name;
        // The layout remembers which setter filled it. SetYV12Planes is let off this check, so the
        // setter recorded for it is left open.
        EXPECT_TRUE(s.setter == c.setter || c.setter == &PIXELLAYOUT::SetYV12Planes) << c.name;
    }
}

// The limits follow from how chroma is shared. Two pixels across share a sample in YUYV, so its
// width must be even while its height may be odd; 4:2:0 needs both even; 4:1:1 needs a width
// divisible by 4, so 6 is refused and 12 is taken. I444 and BGRA32 share nothing and take odd
// sizes.
TEST(PixelLayout, SettersRefuseSizesTheirLayoutCannotHold) {
    PIXELLAYOUT px;
    EXPECT_FALSE(px.SetYUYV(7, 4));
    EXPECT_TRUE(px.SetYUYV(8, 3));
    EXPECT_FALSE(px.SetI420(8, 3));
    EXPECT_FALSE(px.SetNV21(7, 4));
    EXPECT_TRUE(px.SetI422(8, 3));
    EXPECT_FALSE(px.SetPlanar411(6, 4));
    EXPECT_TRUE(px.SetPlanar411(12, 3));
    EXPECT_TRUE(px.SetI444(7, 3));
    EXPECT_TRUE(px.SetBGRA32(7, 3));
    // This setter accepts an odd width, unlike the 4:2:2 setters for packed bytes.
    EXPECT_TRUE(px.SetPlanar422x16(7, 3));
}

TEST(PixelLayout, TimingDestinationAndWindowChecks) {
    // Indexed by rate code less one, in units of 100 ns: code 1 is 25 frames a second, so 40 ms or
    // 400000.
    const long long durations[] = {400000, 333667, 333333, 417083, 416666, 200000, 166833, 166666};
    PIXELLAYOUT px;
    for (int code = 1; code <= 8; ++code) {
        ASSERT_EQ(px.SetTiming(0, code, 64, 48, 0, 0, 0, 0), kOk);
        EXPECT_EQ(px.timing().frameDuration, durations[code - 1]);
    }
    // Timing from code 8 is still in force on entry, so these calls show that a refused code also
    // clears what was set before. The destination is then refused for want of timing, whatever its
    // own rate code.
    for (int code : {0, 9, -1}) {
        EXPECT_EQ(px.SetTiming(0, code, 64, 48, 0, 0, 0, 0), R::kBadFrameRate);
        EXPECT_FALSE(px.timing().set);
        EXPECT_EQ(px.SetDestination(13, code, 64, 48), R::kNotConfigured);
    }
    ASSERT_EQ(px.SetTiming(0, 2, 64, 48, 0, 0, 0, 0), kOk);
    // A window is cut out of a destination, so timing alone is not enough.
    EXPECT_EQ(px.SetWindow(32, 32), R::kNotConfigured);
    // The timing in force uses code 2, which is why the row with rate 1 fails. Formats 13 and 14
    // refuse odd sizes, while 22 takes 63x47.
    struct Case {
        int format, rate, w, h;
        std::int32_t result;
    } cases[] = {
        {13, 1, 64, 48, R::kBadFrameRate},
        {13, 2, 0, 48, R::kBadSize},
        {14, 2, 64, -2, R::kBadSize},
        {13, 2, 1, 1, R::kBadFormat},
        {14, 2, 1, 1, R::kBadFormat},
        {14, 2, 64, 47, R::kBadFormat},
        {12, 2, 64, 48, R::kBadFormat},
        {22, 2, 63, 47, kOk},
        {24, 2, 64, 48, kOk},
        {13, 2, 64, 48, kOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(px.SetDestination(c.format, c.rate, c.w, c.h), c.result)
            << c.format << " " << c.w << "x" << c.h;
        // A refused destination must not leave an earlier one in force. The last row succeeds, so
        // the checks after the loop work on format 13 at 64x48.
        EXPECT_EQ(px.destination().configured, c.result == kOk);
    }
    EXPECT_EQ(px.destination().chromaWidth, 32);
    // The request is clipped to the picture and rounded down to even numbers: 41 becomes 40, 100
    // becomes 48, and the chroma width is half of 40.
    ASSERT_EQ(px.SetWindow(41, 100), kOk);
    EXPECT_EQ(px.window().width, 40);
    EXPECT_EQ(px.window().height, 48);
    EXPECT_EQ(px.window().chromaWidth, 20);
    // The limit is now the current window and not the destination, so 60 stays at 40, while 31 may
    // still shrink the height to 30.
    ASSERT_EQ(px.SetWindow(60, 31), kOk);  // never grows back
    EXPECT_EQ(px.window().width, 40);
    EXPECT_EQ(px.window().height, 30);
    px.Reset();
    EXPECT_FALSE(px.timing().set);
    EXPECT_FALSE(px.destination().configured);
}

// Reads a planar 4:2:0 picture with a full-size alpha plane behind it. At 8x4, Y starts at 0, U at
// 32, V at 40 and alpha at 48, and the buffer ends at 80, which is w * h * 5 / 2. U and V take
// chroma coordinates, half the pixel ones.
struct Picture {
    std::vector<std::uint8_t> buffer;
    int w, h;
    std::uint8_t Y(int x, int y) const { return buffer[y * w + x]; }
    std::uint8_t U(int x, int y) const { return buffer[w * h + y * (w / 2) + x]; }
    std::uint8_t V(int x, int y) const { return buffer[w * h * 5 / 4 + y * (w / 2) + x]; }
    std::uint8_t A(int x, int y) const { return buffer[w * h * 3 / 2 + y * w + x]; }
};

// Converts a BGRA picture with destination 14 (alpha) at factor 1.
Picture ConvertBgra(const std::vector<std::uint8_t>& bgra, int w, int h, int winW = 0, int winH = 0,
                    bool bottomUp = false,
                    EXPORTER::YuvMatrix matrix = EXPORTER::YuvMatrix::kBt601) {
    PIXELLAYOUT px;
    // The fill of 77 is a value the tests do not expect, so a byte the kernel leaves unwritten
    // shows up.
    Picture out{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 5 / 2, 77), w, h};
    Configure(px, 14, w, h);
    // A width of 0 means no window. When there is one, it must follow the destination and come
    // before the kernels are selected.
    if (winW != 0) {
        EXPECT_EQ(px.SetWindow(winW, winH), kOk);
    }
    EXPECT_TRUE(px.SetBGRA32(w, h));
    // Has to follow SetBGRA32, which clears the flag.
    px.SetBottomUp(bottomUp);
    px.SetMatrix(matrix);
    EXPECT_EQ(px.SelectKernels(), kOk);
    EXPECT_EQ(px.vitcSampleType(), EXPORTER::VitcSampleType::kByte);
    // The layout writes straight into this vector's storage, so the vector must not be resized
    // before the kernel has run.
    px.SetOutputBuffer(out.buffer.data(), out.buffer.size());
    EXPECT_EQ(px.RunPictureKernel(bgra.data(), bgra.size()), kOk);
    return out;
}

// Video-range Y'CbCr of each matrix, as the standards give it (unrounded): the
// kernels' values are these rounded, within the 16-bit fractions' error.
struct ColourCase {
    std::array<int, 3> rgb;
    double y601, cb601, cr601, y709, cb709, cr709;
};
// Red in BT.601, for example, has Y = 16 + 219 * 0.299 = 81.48 and its Cr at the top of the range,
// 240. The greys have both chroma values at 128 in either matrix.
constexpr ColourCase kColours[] = {
    {{0, 0, 0}, 16, 128, 128, 16, 128, 128},
    {{255, 255, 255}, 235, 128, 128, 235, 128, 128},
    {{255, 0, 0}, 81.48, 90.20, 240, 62.56, 102.34, 240},
    {{0, 255, 0}, 144.55, 53.80, 34.21, 172.63, 41.66, 26.27},
    {{0, 0, 255}, 40.97, 240, 109.79, 31.81, 240, 117.73},
    {{255, 255, 0}, 210.03, 16, 146.21, 219.19, 16, 138.27},
    {{0, 255, 255}, 169.52, 165.80, 16, 188.44, 153.66, 16},
    {{255, 0, 255}, 106.45, 202.20, 221.79, 78.37, 214.34, 229.73},
    {{128, 128, 128}, 125.93, 128, 128, 125.93, 128, 128},
    {{200, 100, 50}, 122.67, 91.22, 175.49, 117.04, 95.97, 173.94},
};

TEST(PixelLayout, EachMatrixGivesItsVideoRangeValues) {
    using EXPORTER::YuvMatrix;
    for (const YuvMatrix matrix : {YuvMatrix::kBt601, YuvMatrix::kBt709}) {
        const bool hd = matrix == YuvMatrix::kBt709;
        const EXPORTER::YuvCoefficients& k = EXPORTER::CoefficientsOf(matrix);
        for (const ColourCase& c : kColours) {
            SCOPED_TRACE(std::string(hd ? "BT.709 " : "BT.601 ") + std::to_string(c.rgb[0]) +
                         "," + std::to_string(c.rgb[1]) + "," + std::to_string(c.rgb[2]));
            const double y = hd ? c.y709 : c.y601, cb = hd ? c.cb709 : c.cb601,
                         cr = hd ? c.cr709 : c.cr601;
            int py = 0, pu = 0, pv = 0;
            PIXELLAYOUT::RGBToYUV(k, c.rgb[0], c.rgb[1], c.rgb[2], &py, &pu, &pv);
            // Rounding to a whole number costs up to 0.5, and the extra 0.01 covers the error of
            // the fixed-point fractions. For red in BT.709, 62.56 becomes 63, which is 0.44 off.
            EXPECT_NEAR(py, y, 0.51);
            EXPECT_NEAR(pu, cb, 0.51);
            EXPECT_NEAR(pv, cr, 0.51);
            // The kernel over a 2x2 block of the colour gives the same.
            const auto bgra =
                Bgra(2, 2, [&](int, int) { return std::array<int, 4>{c.rgb[0], c.rgb[1], c.rgb[2], 7}; });
            // 2x2 is the smallest picture with a chroma sample. With four equal pixels the mean
            // changes nothing, so the kernel must match RGBToYUV exactly, without a tolerance.
            const Picture p = ConvertBgra(bgra, 2, 2, 0, 0, false, matrix);
            // The low bit of i is the column and the next bit the row, which visits the four
            // pixels row by row.
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(p.Y(i & 1, i >> 1), py);
                EXPECT_EQ(p.A(i & 1, i >> 1), 7);
            }
            EXPECT_EQ(p.U(0, 0), pu);
            EXPECT_EQ(p.V(0, 0), pv);
        }
    }
}

TEST(PixelLayout, SmallWindowLeavesTheRestBlackAndBottomUpFlips) {
    // White throughout, with an alpha that names the position: pixel (7, 3) carries 73. Alpha is
    // copied and not converted, so it shows which source pixel arrived where.
    const auto bgra = Bgra(8, 4, [](int x, int y) {
        return std::array<int, 4>{255, 255, 255, 10 * x + y};
    });
    const Picture p = ConvertBgra(bgra, 8, 4, 4, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x < 4 && y < 2;
            // Outside: video black.
            EXPECT_EQ(p.Y(x, y), inside ? 235 : 16) << x << "," << y;
            // Outside the window alpha must be written as 0, not left at the buffer's fill value.
            EXPECT_EQ(p.A(x, y), inside ? 10 * x + y : 0) << x << "," << y;
            // White and black are both neutral, so the chroma is 128 on either side of the
            // window's edge.
            EXPECT_EQ(p.U(x / 2, y / 2), 128);
            EXPECT_EQ(p.V(x / 2, y / 2), 128);
        }
    // Without a window, output row y comes from source row 3 - y: pixel (2, 0) has alpha 20 + 3 =
    // 23.
    const Picture flipped = ConvertBgra(bgra, 8, 4, 0, 0, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(flipped.A(x, y), 10 * x + (3 - y));
}

// ffmpeg's own conversion to video range in each matrix, the chroma of 4:2:0 the
// mean of its four pixels (area), agrees within rounding.
TEST(PixelLayout, BgraMatchesFfmpegVideoRangeConversion) {
    constexpr int W = 96, H = 64;
    // The upper half is a gradient that brings in many mixed colours and fractions to round. The
    // lower half has six saturated patches of 16 pixels. Patch edges and the middle row fall on
    // even positions, so no 2x2 chroma block straddles them.
    const auto bgra = Bgra(W, H, [](int x, int y) {
        if (y < H / 2) return std::array<int, 4>{x * 255 / (W - 1), y * 8, 255 - x * 2, x};
        const int patch = x / 16;  // colour patches
        const int colours[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {255, 255, 0}, {0, 255, 255}, {255, 255, 255}};
        return std::array<int, 4>{colours[patch][0], colours[patch][1], colours[patch][2], 255 - y};
    });
    kelix_test::TempFolder folder("pixel_layout");
    const std::string in = folder.Path() + "/in.bgra", out = folder.Path() + "/out.yuv";
    {
        // The braces close the stream, which flushes the file before ffmpeg opens it.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bgra.data()),
                static_cast<std::streamsize>(bgra.size()));
    }
    using EXPORTER::YuvMatrix;
    for (const YuvMatrix matrix : {YuvMatrix::kBt601, YuvMatrix::kBt709}) {
        const std::string name = matrix == YuvMatrix::kBt709 ? "bt709" : "bt601";
        SCOPED_TRACE(name);
        const std::string command =
            "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(W) + "x" +
            std::to_string(H) + " -i " + in + " -vf scale=out_color_matrix=" + name +
            ":out_range=tv:flags=area+accurate_rnd -pix_fmt yuv420p -f rawvideo " + out;
        // The test needs ffmpeg on the machine: a command that fails ends the test as a failure
        // and does not skip it.
        ASSERT_EQ(kelix_test::RunCommand(command), 0) << command;
        std::ifstream f(out, std::ios::binary);
        const std::vector<std::uint8_t> ref((std::istreambuf_iterator<char>(f)),
                                            std::istreambuf_iterator<char>());
        // Catches a short or empty output before the loops index into it; 96 * 64 * 3 / 2 is 9216
        // bytes.
        ASSERT_EQ(ref.size(), static_cast<std::size_t>(W * H * 3 / 2));
        const Picture p = ConvertBgra(bgra, W, H, 0, 0, false, matrix);
        for (int i = 0; i < W * H; ++i) {
            EXPECT_NEAR(p.buffer[i], ref[i], 1) << "Y " << i;
            // The yuv420p reference carries no alpha, so this plane is checked against the
            // source's fourth bytes, and without a tolerance.
            EXPECT_EQ(p.buffer[W * H * 3 / 2 + i], bgra[i * 4 + 3]) << "A " << i;
        }
        // U and V follow Y in the same order in both buffers, so a single index covers the two
        // planes.
        for (int i = W * H; i < W * H * 3 / 2; ++i)
            EXPECT_NEAR(p.buffer[i], ref[i], 1) << "C " << i;
    }
}

TEST(PixelLayout, PackedRgbDecimatedByTwoAndThree) {
    // Each 2x2 (or 3x3) block has one colour, so the means are exact.
    for (int f : {2, 3}) {
        // The source grows with the factor, so the output is 4x2 in both rounds and the same
        // expected bytes serve for each.
        const int W = 4 * f, H = 2 * f;
        const auto bgra = Bgra(W, H, [f](int x, int y) {
            return (x / f + y / f) % 2 ? std::array<int, 4>{255, 0, 0, 0}
                                       : std::array<int, 4>{255, 255, 255, 0};
        });
        PIXELLAYOUT px;
        Configure(px, 13, 4, 2, 6);
        // The factor is the dividend given to Configure over the divisor: 6 / 3 = 2 and 6 / 2 = 3.
        // The dividend is 6 because both factors divide it.
        px.SetDecimationDivisors(6 / f, 6 / f);
        ASSERT_TRUE(px.SetBGRA32(W, H));
        px.SetMatrix(EXPORTER::YuvMatrix::kBt709);
        ASSERT_EQ(px.SelectKernels(), kOk);
        EXPECT_EQ(px.scale().lumaH, f);
        // A 4x2 picture in 4:2:0 takes 8 bytes of Y, 2 of U and 2 of V, so U starts at index 8.
        std::vector<std::uint8_t> out(12, 1);
        px.SetOutputBuffer(out.data(), out.size());
        ASSERT_EQ(px.RunPictureKernel(bgra.data(), bgra.size()), kOk);
        // White 235 and red 63 (62.56) in BT.709.
        EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3], out[4], out[5]}),
                  (std::vector<int>{235, 63, 235, 63, 63, 235}));
        // Cb of two white and two red pixels: the mean of 128 and 102.34.
        EXPECT_EQ(out[8], 115);
    }
}

TEST(PixelLayout, PackedYuyvAtFactorsOneTwoAndFour) {
    for (int f : {1, 2, 4}) {
        const int W = 4 * f, H = 2 * f;
        std::vector<std::uint8_t> yuyv(static_cast<std::size_t>(W) * H * 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; x += 2) {
                std::uint8_t* p = &yuyv[(y * W + x) * 2];
                p[0] = static_cast<std::uint8_t>(10 * y + x);
                p[2] = static_cast<std::uint8_t>(10 * y + x + 1);
                p[1] = static_cast<std::uint8_t>(100 + y);
                p[3] = static_cast<std::uint8_t>(200 - y);
            }
        PIXELLAYOUT px;
        Configure(px, 13, 4, 2, 4);
        // Divisors 4, 2 and 1 under a dividend of 4 give the factors 1, 2 and 4.
        px.SetDecimationDivisors(4 / f, 4 / f);
        ASSERT_TRUE(px.SetYUYV(W, H));
        ASSERT_EQ(px.SelectKernels(), kOk);
        std::vector<std::uint8_t> out(12, 1);
        px.SetOutputBuffer(out.data(), out.size());
        ASSERT_EQ(px.RunPictureKernel(yuyv.data(), yuyv.size()), kOk);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                int sum = 0;
                for (int j = 0; j < f; ++j)
                    for (int i = 0; i < f; ++i) sum += 10 * (y * f + j) + x * f + i;
                // The mean is cut, not rounded. At factor 2 the first pixel is (0 + 1 + 10 + 11) /
                // 4, so 22 / 4 gives 5.
                EXPECT_EQ(out[y * 4 + x], sum / (f * f)) << f << ":" << x << "," << y;
            }
        int u = 0, v = 0;
        // Output chroma has half the output's rows, so one sample averages 2 * f source rows. At
        // factor 1, U is (100 + 101) / 2 = 100 and V is (200 + 199) / 2 = 199, both cut.
        for (int j = 0; j < 2 * f; ++j) u += 100 + j, v += 200 - j;
        EXPECT_EQ(out[8], u / (2 * f)) << f;
        EXPECT_EQ(out[10], v / (2 * f)) << f;
    }
}

TEST(PixelLayout, PlanarSourcesThroughThePlaneScalers) {
    constexpr int W = 8, H = 4;
    // 4:2:2 planes: chroma rows pair up; 10-bit little-endian samples are 4x the 8-bit ones.
    std::vector<std::uint8_t> y8(W * H), u8(W / 2 * H), v8(W / 2 * H);
    for (int i = 0; i < W * H; ++i) y8[i] = static_cast<std::uint8_t>(3 * i);
    for (int i = 0; i < W / 2 * H; ++i) {
        u8[i] = static_cast<std::uint8_t>(40 + 5 * i);
        v8[i] = static_cast<std::uint8_t>(250 - 3 * i);
    }
    // Makes little-endian words of value * 4 + 3. The two low bits are set so that a kernel which
    // rounds instead of dropping them is caught: 93 becomes 375, which must come back as 93, not
    // 94.
    const auto widen = [](const std::vector<std::uint8_t>& p) {
        std::vector<std::uint8_t> w(p.size() * 2);
        for (std::size_t i = 0; i < p.size(); ++i) {
            w[2 * i] = static_cast<std::uint8_t>((p[i] * 4 + 3) & 0xFF);
            w[2 * i + 1] = static_cast<std::uint8_t>((p[i] * 4 + 3) >> 8);
        }
        return w;
    };
    const auto y10 = widen(y8), u10 = widen(u8), v10 = widen(v8);
    // The 10-bit and the x16 layout get the same words and must give the same picture; what
    // differs between them here is the sample type reported for the VITC reader. The field bytes
    // scales the strides, which are counted in bytes.
    struct Case {
        bool (PIXELLAYOUT::*setter)(std::int32_t, std::int32_t);
        const std::vector<std::uint8_t>*y, *u, *v;
        int bytes;
        EXPORTER::VitcSampleType vitc;
    } cases[] = {
        {&PIXELLAYOUT::SetPlanar422, &y8, &u8, &v8, 1, EXPORTER::VitcSampleType::kByte},
        {&PIXELLAYOUT::SetPlanar422x10, &y10, &u10, &v10, 2, EXPORTER::VitcSampleType::kWord10LE},
        {&PIXELLAYOUT::SetPlanar422x16, &y10, &u10, &v10, 2, EXPORTER::VitcSampleType::kWord16},
    };
    for (const Case& c : cases) {
        PIXELLAYOUT px;
        Configure(px, 14, W, H);
        ASSERT_TRUE((px.*c.setter)(W, H));
        ASSERT_EQ(px.SelectKernels(), kOk);
        EXPECT_EQ(px.vitcSampleType(), c.vitc);
        // The first call fetches the factory and the second runs it. The reader it returns belongs
        // to the test, which destroys it below.
        ICodecVITCDecoder* vitc = px.vitcFactory()();
        // 4:2:2 at 720x608 is one of the sizes a VITC reader takes.
        EXPECT_TRUE(vitc->Configure(720, 608, 720 * c.bytes, 1));
        vitc->DeletingDestroy();
        std::vector<std::uint8_t> out(W * H * 5 / 2, 1);
        // The same call fails before an output buffer is set and succeeds after it. The empty
        // fourth plane means the source has no alpha.
        EXPECT_EQ(px.RunPlaneKernel({c.y->data(), W * c.bytes}, {c.u->data(), W / 2 * c.bytes},
                                    {c.v->data(), W / 2 * c.bytes}, {}),
                  R::kNotInitialised);
        px.SetOutputBuffer(out.data(), out.size());
        ASSERT_EQ(px.RunPlaneKernel({c.y->data(), W * c.bytes}, {c.u->data(), W / 2 * c.bytes},
                                    {c.v->data(), W / 2 * c.bytes}, {}),
                  kOk);
        for (int i = 0; i < W * H; ++i) EXPECT_EQ(out[i], y8[i]);
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) {
                // Two chroma rows make one. Source rows lie 20 apart in U and 12 in V, so the
                // means are exact: the first U is (40 + 60) / 2 = 50.
                EXPECT_EQ(out[W * H + y * 4 + x],
                          (u8[2 * y * 4 + x] + u8[(2 * y + 1) * 4 + x]) / 2);
                EXPECT_EQ(out[W * H * 5 / 4 + y * 4 + x],
                          (v8[2 * y * 4 + x] + v8[(2 * y + 1) * 4 + x]) / 2);
            }
        // A source without alpha must come out fully opaque; the buffer started at 1, so the
        // kernel has to write this plane.
        for (int i = 0; i < W * H; ++i) EXPECT_EQ(out[W * H * 3 / 2 + i], 255);
    }
}

TEST(PixelLayout, PlanarCopyAndPictureLayoutsAgree) {
    constexpr int W = 8, H = 4;
    // The same I422 picture through the copy kernel (10-bit words), the
    // picture kernel (8-bit planes) and a 4:1:1 picture doubled across.
    std::vector<std::uint8_t> i422(W * H * 2);
    for (std::size_t i = 0; i < i422.size(); ++i) i422[i] = static_cast<std::uint8_t>(7 * i);
    std::vector<std::uint8_t> words(i422.size() * 2);
    // Widens each byte to a 10-bit word, low byte first: 200 becomes 800, stored as 0x20 and 0x03.
    for (std::size_t i = 0; i < i422.size(); ++i) {
        words[2 * i] = static_cast<std::uint8_t>((i422[i] << 2) & 0xFF);
        words[2 * i + 1] = static_cast<std::uint8_t>(i422[i] >> 6);
    }
    std::vector<std::uint8_t> viaPicture(W * H * 3 / 2), viaCopy(W * H * 3 / 2);
    {
        PIXELLAYOUT px;
        Configure(px, 13, W, H);
        ASSERT_TRUE(px.SetI422(W, H));
        ASSERT_EQ(px.SelectKernels(), kOk);
        px.SetOutputBuffer(viaPicture.data(), viaPicture.size());
        // A source one byte short of the layout's total size is refused before the good run.
        EXPECT_EQ(px.RunPictureKernel(i422.data(), i422.size() - 1), R::kNotInitialised);
        ASSERT_EQ(px.RunPictureKernel(i422.data(), i422.size()), kOk);
    }
    {
        PIXELLAYOUT px;
        Configure(px, 13, W, H);
        ASSERT_TRUE(px.SetPlanar422x10(W, H));
        // The copy kernel does not run until PrepareCopy has succeeded, which itself must come
        // before SelectKernels.
        EXPECT_EQ(px.RunCopyKernel(words.data(), words.size()), R::kNotInitialised);
        ASSERT_EQ(px.PrepareCopy(), kOk);
        ASSERT_EQ(px.SelectKernels(), kOk);
        // The same layout reports kWord10LE when it goes through the plane kernel; after
        // PrepareCopy it reports bytes.
        EXPECT_EQ(px.vitcSampleType(), EXPORTER::VitcSampleType::kByte);
        px.SetOutputBuffer(viaCopy.data(), viaCopy.size());
        ASSERT_EQ(px.RunCopyKernel(words.data(), words.size()), kOk);
    }
    EXPECT_EQ(viaPicture, viaCopy);
    PIXELLAYOUT refused;
    Configure(refused, 13, W, H);
    ASSERT_TRUE(refused.SetPlanar420x10(W, H));
    EXPECT_EQ(refused.PrepareCopy(), R::kBadFormat);  // chroma height differs from the height
    ASSERT_TRUE(refused.SetBGRA32(W, H));
    EXPECT_EQ(refused.PrepareCopy(), R::kBadFormat);

    // Y takes 32 bytes, then U and V take 8 each, as four rows of two samples.
    std::vector<std::uint8_t> p411(W * H * 3 / 2);
    for (std::size_t i = 0; i < p411.size(); ++i) p411[i] = static_cast<std::uint8_t>(i);
    PIXELLAYOUT px;
    Configure(px, 13, W, H);
    ASSERT_TRUE(px.SetPlanar411(W, H));
    ASSERT_EQ(px.SelectKernels(), kOk);
    std::vector<std::uint8_t> out(W * H * 3 / 2);
    px.SetOutputBuffer(out.data(), out.size());
    ASSERT_EQ(px.RunPlaneKernel({p411.data(), W}, {p411.data() + W * H, W / 4},
                                {p411.data() + W * H * 5 / 4, W / 4}, {}),
              kOk);
    // Each 4:1:1 sample serves two output columns, hence x / 2, and two rows are averaged. The
    // first two U samples are both (32 + 34) / 2 = 33.
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x)
            EXPECT_EQ(
                out[W * H + y * 4 + x],
                (p411[W * H + 2 * y * 2 + x / 2] + p411[W * H + (2 * y + 1) * 2 + x / 2]) / 2);
}

// This path fills the layout's own conversion buffer, so no output buffer is set. Bytes are
// numbered from 0 to 26: flipped, the first output row must start with 18, the first byte of the
// last source row.
TEST(PixelLayout, RowCopyForPackedDestinations) {
    constexpr int W = 3, H = 3;
    std::vector<std::uint8_t> rgb(W * H * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i);
    for (bool bottomUp : {false, true}) {
        PIXELLAYOUT px;
        Configure(px, 24, W, H);
        ASSERT_TRUE(px.SetRGB24(W, H));
        px.SetBottomUp(bottomUp);
        // A source layout alone is not enough; the kernels must be selected first.
        EXPECT_EQ(px.RunPictureKernel(rgb.data(), rgb.size()), R::kNotInitialised);
        ASSERT_EQ(px.SelectKernels(), kOk);
        ASSERT_EQ(px.RunPictureKernel(rgb.data(), rgb.size()), kOk);
        const auto& out = px.conversionBuffer();
        ASSERT_EQ(out.size(), rgb.size());
        for (int r = 0; r < H; ++r)
            for (int i = 0; i < W * 3; ++i)
                EXPECT_EQ(out[r * W * 3 + i], rgb[(bottomUp ? H - 1 - r : r) * W * 3 + i]);
    }
    PIXELLAYOUT px;
    Configure(px, 22, W, H, 4);
    ASSERT_TRUE(px.SetRGB24(W, H));
    // A dividend of 4 over 2 asks for factor 2, which is refused here because rows are only
    // copied, not scaled.
    px.SetDecimationDivisors(2, 2);
    EXPECT_EQ(px.SelectKernels(), R::kBadFormat);
    // A YUYV source is refused for this destination too. Its width is 4 because the setter itself
    // would turn down 3.
    ASSERT_TRUE(px.SetYUYV(4, H));
    px.SetDecimationDivisors(0, 0);
    EXPECT_EQ(px.SelectKernels(), R::kBadFormat);
}

}  // namespace
