/*
 * Checks the timecode and extra encoders as classes, without loading a module. Both need
 * Initialise and Configure, in either order, before a sample passes, and both hand the caller's
 * bytes on with their own type. The tests cover the unchanged path to the callback, the refusal of
 * a second Configure, queries made too early, and the clean start after Uninitialise.
 */
#include <gtest/gtest.h>

#include "framework/media/parameter_set.h"
#include "plugins/encoders/extra_encoder.h"
#include "plugins/encoders/smpte_encoder.h"
#include "plugins/encoders/tests/encoder_fixture.h"

namespace {

class PassThroughEncoders : public encodertest::EncoderTest {
protected:
    static SMPTECONFIG::SMPTECONFIG Rate(int code) {
        SMPTECONFIG::SMPTECONFIG config;
        config.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(code));
        return config;
    }
    // Gives -1 when the configuration has no frame rate, which sets a reset configuration apart
    // from any code used here.
    static int RateOf(const ICodecSmpteConfig& config) {
        CODEC::VIDEOFRAMERATE rate = CODEC::VIDEOFRAMERATE_UNKNOWN;
        return config.GetFrameRate(rate) ? static_cast<int>(rate) : -1;
    }

    // Members of the derived fixture are destroyed before its base, so both encoders are released
    // while the fixture still holds its references on the parameter set and the recorder.
    encodertest::Held<SMPTEENCODER> smpte_;
    encodertest::Held<EXTRAENCODER> extra_;
};

TEST_F(PassThroughEncoders, ATimecodeReachesTheCallbackUnchangedWithItsTypeAndIndex) {
    const unsigned char timecode[4] = {0x10, 0x00, 0x00, 0x00};
    // Set before Initialise, and expected to be 2 still when the sample arrives.
    smpte_->SetIndex(2);
    ASSERT_EQ(smpte_->Initialise(parameters_, output_), 0);
    // Initialised but not configured: nothing reaches the callback, no error either.
    EXPECT_EQ(smpte_->PutSample(400000, 799999, timecode, 4), KelixResult::kEncoderNotInitialised);
    EXPECT_TRUE(output_->Calls().empty());
    SMPTECONFIG::SMPTECONFIG config = Rate(2);
    ASSERT_EQ(smpte_->Configure(2, &config), 0);
    EXPECT_EQ(smpte_->PutSample(400000, 799999, timecode, 4), 0);
    auto calls = output_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "OnSample");
    EXPECT_EQ(calls[0].type, 3u);
    EXPECT_EQ(calls[0].index, 2u);
    EXPECT_EQ(calls[0].start, 400000);
    EXPECT_EQ(calls[0].end, 799999);
    // Compares addresses, not contents: the sample is passed on without a copy.
    EXPECT_EQ(calls[0].data, timecode);
    EXPECT_EQ(calls[0].length, 4u);
}

TEST_F(PassThroughEncoders, ConfigureComesFirstOrSecondAndOnlyOnce) {
    // Configure needs no Initialise; samples then wait for Initialise.
    SMPTECONFIG::SMPTECONFIG config = Rate(2);
    ASSERT_EQ(smpte_->Configure(2, &config), 0);
    SMPTECONFIG::SMPTECONFIG other = Rate(1);
    // Both the format and the rate differ from the first call, so the 2 and 2 read back below show
    // that the refused call changed neither.
    EXPECT_EQ(smpte_->Configure(5, &other), KelixResult::kEncoderAlreadyInitialised);
    // Passes the timecode encoder's own check, as it is configured; this refusal comes from the
    // base, which has not been initialised.
    EXPECT_EQ(smpte_->PutSample(0, 1, "abcd", 4), KelixResult::kEncoderNotInitialised);
    std::int32_t format = 0;
    SMPTECONFIG::SMPTECONFIG got;
    ASSERT_EQ(smpte_->GetConfig(&format, &got), 0);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(RateOf(got), 2);
    // The configuration was copied: changing the caller's does not reach it.
    config.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(6));
    ASSERT_EQ(smpte_->GetConfig(&format, &got), 0);
    EXPECT_EQ(RateOf(got), 2);

    ASSERT_EQ(extra_->Configure(2), 0);
    EXPECT_EQ(extra_->Configure(1), KelixResult::kEncoderAlreadyInitialised);
    ASSERT_EQ(extra_->GetValue(&format), 0);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(extra_->PutSample(0, 1, "abcd", 4), KelixResult::kEncoderNotInitialised);
    EXPECT_TRUE(output_->Calls().empty());
}

TEST_F(PassThroughEncoders, FormatQueriesBeforeConfigureAreRefused) {
    // An arbitrary starting value that must still be there after both refusals.
    std::int32_t format = 9;
    SMPTECONFIG::SMPTECONFIG got;
    EXPECT_EQ(smpte_->GetConfig(&format, &got), KelixResult::kEncoderNotInitialised);
    EXPECT_EQ(extra_->GetValue(&format), KelixResult::kEncoderNotInitialised);
    EXPECT_EQ(format, 9);
}

TEST_F(PassThroughEncoders, ABlipListPassesWhateverTheConfiguredFormat) {
    // The array is 12 bytes long: 4 binary ones, 7 letters and the terminating zero. The length
    // has to come from sizeof, because a string length would stop after the first byte.
    const char blips[] = "\x04\x00\x00\x00payload";
    // Both rounds use the same encoder, so the second Configure succeeds only because Uninitialise
    // ended the first round.
    for (std::int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(extra_->Initialise(parameters_, output_), 0);
        ASSERT_EQ(extra_->Configure(format), 0);
        EXPECT_EQ(extra_->PutSample(10, 20, blips, sizeof blips), 0);
        auto samples = output_->Named("OnSample");
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].type, 4u);
        EXPECT_EQ(samples[0].data, blips);
        EXPECT_EQ(samples[0].length, sizeof blips);
        extra_->Flush();
        ASSERT_EQ(output_->Named("OnEndOfStream").size(), 1u);
        EXPECT_EQ(output_->Named("OnEndOfStream")[0].type, 4u);
        // Uninitialise clears the configuration too.
        EXPECT_EQ(extra_->Uninitialise(), 0);
        std::int32_t value = 0;
        EXPECT_EQ(extra_->GetValue(&value), KelixResult::kEncoderNotInitialised);
        // Without this the second round would find two samples and two ends of stream where it
        // expects one.
        output_->Clear();
    }
}

TEST_F(PassThroughEncoders, UninitialiseClearsTheTimecodeConfiguration) {
    // The two rounds use different rates, 7 and then 3, so a configuration left from the first
    // would be noticed.
    SMPTECONFIG::SMPTECONFIG config = Rate(7);
    ASSERT_EQ(smpte_->Initialise(parameters_, output_), 0);
    ASSERT_EQ(smpte_->Configure(2, &config), 0);
    EXPECT_EQ(smpte_->Uninitialise(), 0);
    std::int32_t format = 0;
    SMPTECONFIG::SMPTECONFIG got;
    EXPECT_EQ(smpte_->GetConfig(&format, &got), KelixResult::kEncoderNotInitialised);
    // A new round configures as a new encoder would.
    SMPTECONFIG::SMPTECONFIG next = Rate(3);
    // Works without a new Initialise, since Configure looks only at whether a configuration is
    // already stored.
    ASSERT_EQ(smpte_->Configure(2, &next), 0);
    ASSERT_EQ(smpte_->GetConfig(&format, &got), 0);
    EXPECT_EQ(RateOf(got), 3);
}

}  // namespace
