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

}  // namespace
