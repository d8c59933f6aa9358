/*
 * Checks how AudioSupport scales samples by a numerator and denominator and converts blocks of
 * them to 16-bit output, stored low byte first. The tests set the scale and layouts on an object,
 * run one conversion on small hand-computed input, and rebuild the samples from the output bytes
 * with Convert or Samples. The output layout decides the shape: 1 gives mono, 6 gives six
 * channels, and the other values tried give stereo. Whether a result is clamped or cut to its low
 * 16 bits depends on the conversion and the layout, so the expected numbers are chosen to tell the
 * two apart.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "framework/media/audio_support.h"

namespace {

// Converts one frame per row of six values; the 16-bit output, read low byte first.
std::vector<std::int16_t> Convert(const AudioSupport& audio,
                                  const std::vector<std::vector<float>>& frames) {
    // Turns rows of frames into six planes, the form ConvertPlanar6 takes. Every row needs six
    // values, since the loop indexes them without a check.
    std::vector<std::vector<float>> planes(6);
    for (const auto& frame : frames)
        for (int c = 0; c < 6; ++c) planes[c].push_back(frame[c]);
    const float* pointers[6];
    for (int c = 0; c < 6; ++c) pointers[c] = planes[c].data();
    // Room for the widest output, six channels of two bytes per frame, plus four spare bytes. The
    // 0xAA fill makes a write past the end visible, even with no frames.
    std::vector<std::uint8_t> bytes(frames.size() * 12 + 4, 0xAA);
    audio.ConvertPlanar6(bytes.data(), frames.size(), pointers);
    const int layout = audio.OutputLayout();
    // Mirrors the rule under test: any layout other than 1 and 6 is read back as stereo.
    const std::size_t per = layout == 6 ? 6 : layout == 1 ? 1 : 2;
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames.size() * per; ++i)
        samples.push_back(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    // Nothing is written past the samples of the call.
    EXPECT_EQ(bytes[frames.size() * per * 2], 0xAA);
    return samples;
}

// The range is -32767 to 32767, so -32768 is raised by one and negating a clamped value always
// stays in range.
TEST(AudioSupport, Clamp16IsSymmetric) {
    const struct {
        std::int32_t in;
        std::int32_t out;
    } cases[] = {{32768, 32767}, {-32768, -32767}, {-32767, -32767},  {32767, 32767},
                 {0, 0},         {INT_MAX, 32767}, {INT_MIN, -32767}, {-5, -5}};
    for (const auto& c : cases) EXPECT_EQ(AudioSupport::Clamp16(c.in), c.out) << c.in;
}

TEST(AudioSupport, DownmixSideTruncatesTowardZero) {
    // The front sample is taken whole, two others are halved and one is quartered, each truncated
    // on its own: 100 - 3 - 3 - 1 = 93. Rounding down would give 100 - 4 - 4 - 2 = 90.
    EXPECT_EQ(AudioSupport::DownmixSide(100, -7, -7, -7), 93);
    EXPECT_EQ(AudioSupport::DownmixSide(30000, 10000, 0, 10000), 32767);
    EXPECT_EQ(AudioSupport::DownmixSide(-30000, -10000, 0, -10000), -32767);
    // Sums beyond 32 bits still clamp.
    EXPECT_EQ(AudioSupport::DownmixSide(INT_MAX, INT_MAX, INT_MAX, INT_MAX), 32767);
    EXPECT_EQ(AudioSupport::DownmixSide(INT_MIN, INT_MIN, INT_MIN, INT_MIN), -32767);
}

TEST(AudioSupport, ScaleSampleInSinglePrecision) {
    AudioSupport audio;
    audio.SetScale(1, 2);
    // -7 * 1 / 2 is -3.5 and truncates to -3; rounding down would give -4.
    EXPECT_EQ(audio.ScaleSample(-7.0f), -3);
    EXPECT_EQ(audio.ScaleSample(7.0f), 3);
    audio.SetScale(32767, 1);
    EXPECT_EQ(audio.ScaleSample(1.0f), 32767);
    // -0.5 * 32767 is -16383.5, cut toward zero.
    EXPECT_EQ(audio.ScaleSample(-0.5f), -16383);
    EXPECT_EQ(audio.ScaleSample(3.0f), 98301);  // not clamped
    audio.SetScale(INT_MAX, 1);
    EXPECT_EQ(audio.ScaleSample(4.0f), INT_MAX);  // saturates beyond 32 bits
    EXPECT_EQ(audio.ScaleSample(-4.0f), INT_MIN);
}

TEST(AudioSupport, ConvertsByOutputLayout) {
    struct Case {
        const char* what;
        int layout;
        std::int32_t numerator;
        // Each row is one frame in the order front left, front right, centre, LFE, left surround,
        // right surround. Centre and surround count half and LFE a quarter: in the
        // third-layout-free case with 100, 40, 80 and 10 the left side is 100 + 20 + 20 + 5 = 145.
        std::vector<std::vector<float>> frames;
        // Mono is the truncated mean of the two sides: 32767 and 0 give 16383. Layout 6 skips the
        // folding and writes the six scaled samples as they come.
        std::vector<std::int16_t> expected;
    };
    const Case cases[] = {
        {"front left only, stereo", 2, 32767, {{1, 0, 0, 0, 0, 0}}, {32767, 0}},
        {"front left only, mono", 1, 32767, {{1, 0, 0, 0, 0, 0}}, {16383}},
        {"layout 0 writes stereo", 0, 32767, {{0, 1, 0, 0, 0, 0}}, {0, 32767}},
        {"layout 3 writes stereo", 3, 32767, {{0, 1, 0, 0, 0, 0}}, {0, 32767}},
        {"centre, LFE and surrounds",
         2,
         1,
         {{100, 200, 40, 80, 10, -10}},
         {100 + 20 + 5 + 20, 200 + 20 - 5 + 20}},
        {"odd values truncate toward zero",
         2,
         1,
         {{0, 0, -7, -7, -7, 7}},
         {-3 - 1 - 3, -3 - 1 + 3}},
        {"clamped sides", 2, 32767, {{1, -1, 1, 0, 1, -1}}, {32767, -32767}},
        {"mono of clamped sides",
         1,
         32767,
         {{1, 1, 1, 1, 1, 1}, {0.5f, -0.5f, 0, 0, 0, 0}},
         {32767, 0}},
        {"six channels in order",
         6,
         2,
         {{16383.5f, -16383.5f, 8000, -8000, 0, 1}},
         {32767, -32767, 16000, -16000, 0, 2}},
        {"two frames", 2, 32767, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}, {32767, 0, 0, 32767}},
    };
    for (const Case& c : cases) {
        AudioSupport audio;
        audio.SetScale(c.numerator, 1);
        audio.SetOutputLayout(c.layout);
        EXPECT_EQ(Convert(audio, c.frames), c.expected) << c.what;
    }
}

TEST(AudioSupport, SixChannelsKeepTheLow16BitsLowByteFirst) {
    AudioSupport audio;
    audio.SetScale(1, 1);
    audio.SetOutputLayout(6);
    // Chosen to exceed 16 bits. Layout 6 does not clamp, so 70000 - 65536 = 4464 is stored; a
    // clamped sample would be 32767.
    const float one = 70000.0f;
    const float minus = -1.0f;
    const float zero = 0.0f;
    // Each plane is the address of a single float, which is enough for the one frame converted.
    const float* planes[6] = {&one, &minus, &zero, &zero, &zero, &zero};
    std::uint8_t bytes[12];
    audio.ConvertPlanar6(bytes, 1, planes);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 4464);  // 70000 = 0x11170
    EXPECT_EQ(bytes[0], 0x70);
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[2], 0xFF);  // -1
    EXPECT_EQ(bytes[3], 0xFF);
}

TEST(AudioSupport, ZeroFramesWriteNothing) {
    AudioSupport audio;
    audio.SetScale(1, 1);
    // The planes are null, so the call must not read through them when there are no frames.
    const float* planes[6] = {};
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    audio.ConvertPlanar6(bytes, 0, planes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(AudioSupport, ConstructionLeavesEveryFieldZero) {
    // A fresh object has a denominator of 0, with which the From conversions refuse to run, so
    // SetScale has to come before them.
    AudioSupport audio;
    EXPECT_EQ(audio.FirstValue(), 0);
    EXPECT_EQ(audio.SecondValue(), 0);
    EXPECT_EQ(audio.OutputLayout(), 0);
    EXPECT_EQ(audio.ScaleNumerator(), 0);
    EXPECT_EQ(audio.ScaleDenominator(), 0);
    EXPECT_EQ(audio.InputLayout(), 0);
}

// The 16-bit samples of a block, read low byte first.
std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

// The default input layout of 2 suits stereo input. The planar calls take their channel count from
// the method, so their callers leave it out.
AudioSupport Scaled(std::int32_t numerator, std::int32_t denominator, std::int32_t outputLayout,
                    std::int32_t inputLayout = 2) {
    AudioSupport audio;
    audio.SetScale(numerator, denominator);
    audio.SetOutputLayout(outputLayout);
    audio.SetInputLayout(inputLayout);
    return audio;
}

TEST(AudioSupport, ScalesEveryFormatFromItsBytes) {
    using F = AudioSampleFormat;
    const float half = -0.5f;
    const double quarter = 0.25;
    std::uint8_t floatBytes[4];
    std::uint8_t doubleBytes[8];
    // The plain formats are read in the machine's own byte order, so their bytes are copied from
    // real values. The packed formats name their order, and their bytes are spelled out in the
    // table.
    std::memcpy(floatBytes, &half, 4);
    std::memcpy(doubleBytes, &quarter, 8);
    const std::int16_t minus300 = -300;
    const std::int32_t minus70000 = -70000;
    std::uint8_t s16[2];
    std::uint8_t s32[4];
    std::memcpy(s16, &minus300, 2);
    std::memcpy(s32, &minus70000, 4);
    // The scale multiplies first and then divides, truncating. Signed 8-bit 0xF6 is -10 and gives
    // -30 at 3/1. Packed 16 and 24-bit samples are zero-extended: FF FF FF is 16777215, and / 256
    // gives 65535. Packed 32-bit ones are signed: FF FE 00 00 is -131072, and / 65536 gives -2. A
    // zero denominator gives 0, and 0x40000000 * 4 wraps to 0.
    const struct {
        const char* what;
        F format;
        std::vector<std::uint8_t> bytes;
        std::int32_t numerator;
        std::int32_t denominator;
        std::int32_t expected;
    } cases[] = {
        {"float", F::Float32, {floatBytes, floatBytes + 4}, 32767, 1, -16383},
        {"double", F::Float64, {doubleBytes, doubleBytes + 8}, 32767, 1, 8191},
        {"signed 8 sign-extended", F::Signed8, {0xF6}, 3, 1, -30},
        {"signed 16", F::Signed16, {s16, s16 + 2}, 1, 3, -100},
        {"signed 32", F::Signed32, {s32, s32 + 4}, 1, 65536, -1},
        {"packed 16 LE zero-extended", F::Packed16LE, {0xFF, 0xFF}, 1, 1, 65535},
        {"packed 24 LE", F::Packed24LE, {0x56, 0x34, 0x12}, 1, 256, 0x1234},
        {"packed 24 LE -1 zero-extended", F::Packed24LE, {0xFF, 0xFF, 0xFF}, 1, 256, 0xFFFF},
        {"packed 32 LE signed", F::Packed32LE, {0xFF, 0xFF, 0xFF, 0xFF}, 1, 65536, 0},
        {"packed 16 BE", F::Packed16BE, {0x12, 0x34}, 1, 1, 0x1234},
        {"packed 24 BE", F::Packed24BE, {0x80, 0x00, 0x00}, 1, 256, 0x8000},
        {"packed 32 BE", F::Packed32BE, {0xFF, 0xFE, 0x00, 0x00}, 1, 65536, -2},
        {"zero denominator", F::Signed16, {s16, s16 + 2}, 1, 0, 0},
        {"product wraps in 32 bits", F::Signed32, {0x00, 0x00, 0x00, 0x40}, 4, 1, 0},
    };
    for (const auto& c : cases) {
        AudioSupport audio;
        audio.SetScale(c.numerator, c.denominator);
        EXPECT_EQ(audio.ScaleSample(c.format, c.bytes.data()), c.expected) << c.what;
        // The table lists exactly the bytes of one sample, so its length doubles as the expected
        // sample size.
        EXPECT_EQ(AudioSupport::SampleBytes(c.format), c.bytes.size()) << c.what;
    }
    AudioSupport audio;
    audio.SetScale(32767, 1);
    // The literal is a double, so this reaches another overload than the 1.0f used earlier; the
    // cast below does the same for 8-bit integers.
    EXPECT_EQ(audio.ScaleSample(1.0), 32767);
    EXPECT_EQ(audio.ScaleSample(static_cast<std::int8_t>(-1)), -32767);
    audio.SetScale(-1, 1);
    EXPECT_EQ(audio.ScaleSample(INT32_MIN), INT32_MIN);  // wraps, defined
}

// The 24-bit samples -1 and -8388608, written as 16-bit ones after 1/256.
TEST(AudioSupport, Packed24ScaledByA256thIsTheTop16Bits) {
    AudioSupport audio = Scaled(1, 256, 2);
    // Two three-byte samples per side, low byte first. FF FF FF becomes 65535 after the division,
    // whose low 16 bits are -1; with sign extension -1 / 256 would truncate to 0. 00 00 80 becomes
    // 32768 and is stored as -32768, which shows that nothing is clamped here.
    const std::uint8_t left[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
    const std::uint8_t right[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    std::vector<std::uint8_t> out(8);
    ASSERT_TRUE(audio.FromPlanar2(AudioSampleFormat::Packed24LE, out.data(), 2, left, right));
    EXPECT_EQ(Samples(out, 4), (std::vector<std::int16_t>{-1, -32768, -32768, 32767}));
}

TEST(AudioSupport, BlockConversionsByLayout) {
    using F = AudioSampleFormat;
    const float stereoFloat[] = {0.5f, -0.5f};
    const std::int16_t mono[] = {100, -7};
    const std::int16_t stereo[] = {100, -7, 30000, 30000};
    const std::int16_t surround[] = {30000, 0, 30000, 0, 0, 0};  // left and centre loud
    const std::int16_t left[] = {1000, 3};
    const std::int16_t right[] = {-1000, 4};
    struct Case {
        const char* what;
        std::int32_t outputLayout;
        std::int32_t inputLayout;
        std::uint64_t frames;
        // Output is interleaved frame by frame. In the interleaved table, stereo 100 and -7 give
        // mono 93 / 2 = 46. The surround frame folds to 30000 + 15000, clamped to 32767, and
        // 15000; mono then averages the clamped sides to 23883, where unclamped ones would give
        // 30000.
        std::vector<std::int16_t> expected;
    };
    // Interleaved input.
    const Case interleaved[] = {
        {"stereo to mono", 1, 2, 2, {46, 30000}},
        {"stereo to stereo", 2, 2, 2, {100, -7, 30000, 30000}},
        {"stereo to 5.1", 6, 2, 1, {100, -7, 0, 0, 0, 0}},
        {"mono doubled", 2, 1, 2, {100, 100, -7, -7}},
        {"mono to 5.1", 6, 1, 1, {100, 100, 0, 0, 0, 0}},
        {"5.1 downmix clamps", 2, 6, 1, {32767, 15000}},
        {"5.1 to 5.1 is folded", 6, 6, 1, {32767, 15000, 0, 0, 0, 0}},
        {"5.1 to mono", 1, 6, 1, {23883}},
        {"no frames", 2, 2, 0, {}},
    };
    for (const Case& c : interleaved) {
        AudioSupport audio = Scaled(1, 1, c.outputLayout, c.inputLayout);
        // The input array must match the layout and hold enough frames: mono and stereo have two
        // each, surround has one.
        const void* input = c.inputLayout == 1   ? static_cast<const void*>(mono)
                            : c.inputLayout == 2 ? static_cast<const void*>(stereo)
                                                 : static_cast<const void*>(surround);
        // Sized to the expected samples plus two marker bytes, so the check below catches a
        // conversion that writes one sample too many.
        std::vector<std::uint8_t> out(c.expected.size() * 2 + 2, 0xAA);
        ASSERT_TRUE(audio.FromInterleaved(F::Signed16, out.data(), c.frames, input)) << c.what;
        EXPECT_EQ(Samples(out, c.expected.size()), c.expected) << c.what;
        EXPECT_EQ(out[c.expected.size() * 2], 0xAA) << c.what;
    }
    // Planar pairs are never clamped.
    const Case planar2[] = {
        {"pair to mono", 1, 0, 2, {0, 140}},
        {"pair to stereo wraps", 2, 0, 2, {-25536, 25536, 120, 160}},
        {"pair to 5.1", 6, 0, 1, {-25536, 25536, 0, 0, 0, 0}},
    };
    for (const Case& c : planar2) {
        // With a scale of 40, 1000 becomes 40000 and wraps to -25536 in stereo. Mono averages
        // before narrowing: (40000 - 40000) / 2 = 0 and (120 + 160) / 2 = 140. The table's input
        // layout of 0 is not passed on.
        AudioSupport audio = Scaled(40, 1, c.outputLayout);
        std::vector<std::uint8_t> out(c.expected.size() * 2);
        ASSERT_TRUE(audio.FromPlanar2(F::Signed16, out.data(), c.frames, left, right));
        EXPECT_EQ(Samples(out, c.expected.size()), c.expected) << c.what;
    }
    // Stereo float 0.5, -0.5 to mono: (16383 + -16383) / 2.
    AudioSupport audio = Scaled(32767, 1, 1);
    std::vector<std::uint8_t> out(2, 0xAA);
    ASSERT_TRUE(audio.FromInterleaved(F::Float32, out.data(), 1, stereoFloat));
    EXPECT_EQ(Samples(out, 1), (std::vector<std::int16_t>{0}));
}

TEST(AudioSupport, PlanarSixPassesAllChannelsUnclampedForLayoutSix) {
    const std::int32_t planes[6][1] = {{40000}, {-1}, {2}, {3}, {4}, {5}};
    const void* const pointers[6] = {planes[0], planes[1], planes[2],
                                     planes[3], planes[4], planes[5]};
    AudioSupport audio = Scaled(1, 1, 6);
    std::vector<std::uint8_t> out(12);
    ASSERT_TRUE(audio.FromPlanar6(AudioSampleFormat::Signed32, out.data(), 1, pointers));
    // 40000 - 65536 = -25536. Planar 5.1 input keeps its six channels here, while the interleaved
    // 5.1 input above is folded to two sides and padded with zeros.
    EXPECT_EQ(Samples(out, 6), (std::vector<std::int16_t>{-25536, -1, 2, 3, 4, 5}));
    audio.SetOutputLayout(2);
    // The same input folded to stereo is clamped: the left side is 40000 + 1 + 0 + 2 = 40003. The
    // buffer is reused, so only its first two samples belong to this call.
    ASSERT_TRUE(audio.FromPlanar6(AudioSampleFormat::Signed32, out.data(), 1, pointers));
    EXPECT_EQ(Samples(out, 2), (std::vector<std::int16_t>{32767, 2}));  // -1 + 1 + 0 + 2
}

TEST(AudioSupport, ZeroDenominatorConvertsNothing) {
    const std::int16_t input[] = {1, 2};
    std::uint8_t out[4] = {9, 9, 9, 9};
    // All three block conversions must return false and leave the output bytes at 9, so a caller
    // has to check the result before using the buffer.
    AudioSupport audio = Scaled(1, 0, 2);
    EXPECT_FALSE(audio.FromInterleaved(AudioSampleFormat::Signed16, out, 1, input));
    EXPECT_FALSE(audio.FromPlanar2(AudioSampleFormat::Signed16, out, 1, input, input + 1));
    const void* const planes[6] = {input, input, input, input, input, input};
    EXPECT_FALSE(audio.FromPlanar6(AudioSampleFormat::Signed16, out, 1, planes));
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[3], 9);
}

}  // namespace
