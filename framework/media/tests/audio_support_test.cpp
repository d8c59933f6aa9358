#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "framework/media/audio_support.h"

namespace {

// Converts one frame per row of six values; the 16-bit output, read low byte first.
std::vector<std::int16_t> Convert(const AudioSupport& audio,
                                  const std::vector<std::vector<float>>& frames) {
    std::vector<std::vector<float>> planes(6);
    for (const auto& frame : frames)
        for (int c = 0; c < 6; ++c) planes[c].push_back(frame[c]);
    const float* pointers[6];
    for (int c = 0; c < 6; ++c) pointers[c] = planes[c].data();
    std::vector<std::uint8_t> bytes(frames.size() * 12 + 4, 0xAA);
    audio.ConvertPlanar6(bytes.data(), frames.size(), pointers);
    const int layout = audio.OutputLayout();
    const std::size_t per = layout == 6 ? 6 : layout == 1 ? 1 : 2;
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames.size() * per; ++i)
        samples.push_back(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    // Nothing is written past the samples of the call.
    EXPECT_EQ(bytes[frames.size() * per * 2], 0xAA);
    return samples;
}

TEST(AudioSupport, Clamp16IsSymmetric) {
    const struct {
        std::int32_t in;
        std::int32_t out;
    } cases[] = {{32768, 32767}, {-32768, -32767}, {-32767, -32767},  {32767, 32767},
                 {0, 0},         {INT_MAX, 32767}, {INT_MIN, -32767}, {-5, -5}};
    for (const auto& c : cases) EXPECT_EQ(AudioSupport::Clamp16(c.in), c.out) << c.in;
}

TEST(AudioSupport, DownmixSideTruncatesTowardZero) {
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
    EXPECT_EQ(audio.ScaleSample(-7.0f), -3);
    EXPECT_EQ(audio.ScaleSample(7.0f), 3);
    audio.SetScale(32767, 1);
    EXPECT_EQ(audio.ScaleSample(1.0f), 32767);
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
        std::vector<std::vector<float>> frames;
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
    const float one = 70000.0f;
    const float minus = -1.0f;
    const float zero = 0.0f;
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
    const float* planes[6] = {};
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    audio.ConvertPlanar6(bytes, 0, planes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(AudioSupport, ConstructionLeavesEveryFieldZero) {
    AudioSupport audio;
    EXPECT_EQ(audio.FirstValue(), 0);
    EXPECT_EQ(audio.SecondValue(), 0);
    EXPECT_EQ(audio.OutputLayout(), 0);
    EXPECT_EQ(audio.ScaleNumerator(), 0);
    EXPECT_EQ(audio.ScaleDenominator(), 0);
    EXPECT_EQ(audio.InputLayout(), 0);
}

}  // namespace
