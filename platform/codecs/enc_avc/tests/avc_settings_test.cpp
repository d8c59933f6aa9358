#include "platform/codecs/enc_avc/avc_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/deterministic_run.h"

namespace {

namespace avc = platform::codecs::avc;

// x264's assembly follows the processor and does not code bit for bit as its C: a
// deterministic run keeps to the C, any other run takes what x264 detects.
TEST(AvcSettings, ADeterministicRunKeepsX264ToItsC) {
    std::vector<std::uint8_t> settings(avc::kSettingsSize, 0);
    ASSERT_TRUE(avcstandin::FillDefaults(settings.data(), 320, 180, 25.0));
    x264_param_t detected;
    x264_param_default(&detected);
    ASSERT_NE(detected.cpu, 0u);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "deterministic" : "ordinary");
        platform::SetDeterministicRun(on);
        x264_param_t param;
        const bool mapped = avcstandin::MapSettings(settings.data(), &param);
        platform::SetDeterministicRun(false);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(param.cpu, on ? 0u : detected.cpu);
    }
}

// The colour description reaches x264's VUI as written; pictures are video range, an
// alpha matte (its samples alpha values 0..255) full range.
TEST(AvcSettings, ColourDescriptionAndRangeReachTheVui) {
    struct Case {
        std::int32_t kind, format, primaries, transfer, matrix, fullRange;
    } cases[] = {{2, 5, 1, 1, 1, 0}, {2, 1, 5, 6, 5, 0}, {2, 5, 2, 2, 2, 0}, {1, 5, 2, 2, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.matrix);
        std::vector<std::uint8_t> settings(avc::kSettingsSize, 0);
        ASSERT_TRUE(avcstandin::FillDefaults(settings.data(), 320, 180, 25.0));
        avcstandin::SetField<std::int32_t>(settings.data(), avc::kPictureKind, c.kind);
        avcstandin::SetField<std::int32_t>(settings.data(), avc::kVideoFormat, c.format);
        avcstandin::SetField<std::int32_t>(settings.data(),
                                           avc::kColourBlock + avc::kColourPrimaries, c.primaries);
        avcstandin::SetField<std::int32_t>(settings.data(),
                                           avc::kColourBlock + avc::kColourTransfer, c.transfer);
        avcstandin::SetField<std::int32_t>(settings.data(), avc::kColourBlock + avc::kColourMatrix,
                                           c.matrix);
        x264_param_t param;
        ASSERT_TRUE(avcstandin::MapSettings(settings.data(), &param));
        EXPECT_EQ(param.vui.i_vidformat, c.format);
        EXPECT_EQ(param.vui.i_colorprim, c.primaries);
        EXPECT_EQ(param.vui.i_transfer, c.transfer);
        EXPECT_EQ(param.vui.i_colmatrix, c.matrix);
        EXPECT_EQ(param.vui.b_fullrange, c.fullRange);
    }
}

}  // namespace
