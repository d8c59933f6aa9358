// The video base with its side-data step and Uninitialise on a second
// thread while the encoding thread takes and queues descriptors, built with
// ThreadSanitizer: a reported race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/media/parameter_set.h"
#include "plugins/encoders/tests/recording_output.h"
#include "plugins/encoders/tests/scripted_video_encoder.h"

namespace {

using encodertest::RecordingOutput;
using encodertest::ScriptedVideoEncoder;

constexpr std::int64_t kFrame = 400000;
constexpr int kMatched = 100;

void OneRound() {
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    auto* output = new RecordingOutput();
    output->AddRef();
    auto* encoder = new ScriptedVideoEncoder();
    encoder->AddRef();
    ASSERT_EQ(encoder->Initialise(parameters, output), 0);
    VIDEOCONFIG config;
    config.SetDimensions(1280, 720);
    ASSERT_EQ(encoder->Configure(1, 1, &config), 0);
    // Only ten descriptors stay free, so the encoding thread waits on the
    // side-data thread again and again; a bounded wait keeps a fault from hanging.
    encoder->SetDescriptorWaitLimit(30000);
    USERDATASAMPLE* held = nullptr;
    for (int i = 0; i < VIDEOENCODER::kDescriptors - 10; ++i)
        ASSERT_EQ(encoder->TakeDescriptor(&held), 0);

    std::atomic<std::int32_t> encodeResult{0};
    std::atomic<int> encoded{0};
    std::thread encoding([&] {
        for (int i = 0;; ++i) {
            SAMPLECONFIG::SAMPLECONFIG side;
            side.SetSampleTimecode(static_cast<std::uint32_t>(i));
            std::int32_t result = encoder->Encode(i * kFrame, (i + 1) * kFrame - 1, "p", 1, &side);
            if (result < 0) {
                encodeResult = result;
                return;
            }
            ++encoded;
        }
    });
    // The side data of each picture in turn, retried until that picture is pending.
    std::thread sideData([&] {
        for (int i = 0; i < kMatched; ++i) {
            for (;;) {
                std::size_t before = output->Named("OnSideData").size();
                encoder->PutSideData(i * kFrame, (i + 1) * kFrame - 1, nullptr);
                auto sides = output->Named("OnSideData");
                if (sides.size() > before && sides.back().hasTimecode) {
                    EXPECT_EQ(sides.back().timecode, static_cast<std::uint32_t>(i));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // The encoding thread is taking or waiting: the stop ends its wait.
        encoder->Uninitialise();
    });
    sideData.join();
    encoding.join();
    EXPECT_EQ(encodeResult.load(), KelixResult::kEncoderOutOfMemory);
    EXPECT_GE(encoded.load(), kMatched);
    EXPECT_LE(encoded.load(), kMatched + 10);
    encoder->Release();
    output->Release();
    parameters->Release();
}

TEST(VideoEncoderThreads, SideDataAndUninitialiseFromASecondThread) {
    for (int round = 0; round < 3; ++round) OneRound();
}

}  // namespace
