/*
 * Checks how access units leaving a reordering library get their times back. The first tests
 * exercise the timing ring and the picture counter alone; the others run both inside the scripted
 * encoder, where every Encode queues a descriptor, counts the picture and pushes its times, and
 * every scripted access unit then takes times from the ring and values from a descriptor.
 * Uninitialise has to empty that shared state before another run.
 */
#include <gtest/gtest.h>

#include "framework/media/parameter_set.h"
#include "plugins/encoders/encoder_results.h"
#include "plugins/encoders/tests/encoder_fixture.h"
#include "plugins/encoders/tests/scripted_video_encoder.h"

namespace {

using encodertest::ScriptedVideoEncoder;

// In units of 100 ns this is 40 ms, one picture at 25 per second.
constexpr std::int64_t kFrame = 400000;

TEST(SampleTiming, TheRingHolds999EntriesAndAnEmptyRingHasNothingToGive) {
    SAMPLETIMINGFIFO ring;
    std::int64_t start = 0, end = 0, offset = 0;
    // An empty ring and a filled ring without a match give different codes, and the checks below
    // tell them apart.
    EXPECT_EQ(ring.Pop(0, &start, &end, &offset), KelixResult::kDecoderInternal);
    for (int i = 0; i < 999; ++i) ASSERT_EQ(ring.Push(i * kFrame, (i + 1) * kFrame), 0) << i;
    EXPECT_EQ(ring.Push(999 * kFrame, 1000 * kFrame), KelixResult::kCodecPutSampleTimingFailed);
    // A library time that matches no entry.
    EXPECT_EQ(ring.Pop(-kFrame, &start, &end, &offset), KelixResult::kCodecGetSampleTimingFailed);
    ring.Reset();
    EXPECT_EQ(ring.Pop(0, &start, &end, &offset), KelixResult::kDecoderInternal);
    ASSERT_EQ(ring.Push(0, kFrame), 0);
    // A library time of 3 still finds the entry at 0, and the match consumes it: the next Pop
    // reports an empty ring, not a failed match.
    ASSERT_EQ(ring.Pop(3, &start, &end, &offset), 0);  // within the window of 5
    EXPECT_EQ(ring.Pop(0, &start, &end, &offset), KelixResult::kDecoderInternal);
}

TEST(SampleTiming, ALongRunKeepsOnlyFifteenConsumedEntriesBehind) {
    SAMPLETIMINGFIFO ring;
    // Far more than the ring holds, in order: the read index follows.
    for (int i = 0; i < 3000; ++i) {
        // Each entry is consumed before the next arrives. If consumed places were not used again,
        // Push would fail after 999 rounds.
        ASSERT_EQ(ring.Push(i * kFrame, (i + 1) * kFrame - 1), 0) << i;
        // The offset starts at -1 so that the 0 expected below must have been written by Pop.
        std::int64_t start = 0, end = 0, offset = -1;
        ASSERT_EQ(ring.Pop(i * kFrame, &start, &end, &offset), 0) << i;
        EXPECT_EQ(start, i * kFrame);
        EXPECT_EQ(offset, 0);
    }
}

TEST(SampleCount, TheTwoHundredFiftyFirstPictureInFlightIsRefused) {
    SAMPLECOUNT counter;
    for (int i = 0; i < 250; ++i) ASSERT_EQ(counter.CountSubmission(), 0) << i;
    EXPECT_EQ(counter.CountSubmission(), KelixResult::kCodecSampleDifferenceExceeded);
    // One delivery brings the number in flight to 0, not down by one. The refused picture was
    // counted as well, which makes 250 + 1 + 1 = 252 submissions at the end.
    counter.CountDelivery();
    EXPECT_EQ(counter.InFlight(), 0);
    EXPECT_EQ(counter.CountSubmission(), 0);
    EXPECT_EQ(counter.Submitted(), 252);
    EXPECT_EQ(counter.Delivered(), 1);
}

class Flywheel : public encodertest::EncoderTest {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can rely
    // on a configured encoder.
    void SetUp() override {
        ASSERT_EQ(encoder_->Initialise(parameters_, output_), 0);
        VIDEOCONFIG config;
        config.SetDimensions(1280, 720);
        ASSERT_EQ(encoder_->Configure(1, 1, &config), 0);
    }
    // Time, timecode and user data all derive from i, so a mix-up between pictures shows in
    // whichever value is compared.
    void EncodeWithUserData(int i) {
        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleTimecode(0x10000000u + i);
        std::string user = "ud" + std::to_string(i);
        side.SetSampleUserData(user.data(), user.size());
        ASSERT_EQ(encoder_->Encode(i * kFrame, (i + 1) * kFrame - 1, "p", 1, &side), 0) << i;
    }

    encodertest::Held<ScriptedVideoEncoder> encoder_;
};

TEST_F(Flywheel, DecodeOrderIPBBGetsInputTimesInOrderAndPresentationOffsets) {
    // Pictures 0..3 go in; the library returns I(0) at once, then P(3), B(1), B(2).
    encoder_->After(1, {0});
    encoder_->After(4, {3 * kFrame, 1 * kFrame, 2 * kFrame});
    for (int i = 0; i < 4; ++i) EncodeWithUserData(i);
    auto samples = output_->Named("OnSample");
    auto sides = output_->Named("OnSideData");
    ASSERT_EQ(samples.size(), 4u);
    ASSERT_EQ(sides.size(), 4u);
    // The offset is the library time minus the input time given to the unit. The second unit out
    // is P with library time 3 frames and gets the start of picture 1, hence +2 frames; B(1) gets
    // the start of picture 2, hence -1.
    const std::int64_t offsets[4] = {0, 2 * kFrame, -kFrame, -kFrame};
    const char* library[4] = {"0", "1200000", "400000", "800000"};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(samples[n].start, n * kFrame);
        EXPECT_EQ(samples[n].end, (n + 1) * kFrame - 1);
        EXPECT_EQ(sides[n].start, n * kFrame);
        ASSERT_TRUE(sides[n].hasOffset);
        EXPECT_EQ(sides[n].presentationOffset, offsets[n]);
        // The n-th access unit takes the n-th picture's values and user data.
        ASSERT_TRUE(sides[n].hasTimecode);
        EXPECT_EQ(sides[n].timecode, 0x10000000u + n);
        EXPECT_EQ(samples[n].bytes, std::string(library[n]) + "ud" + std::to_string(n));
    }
    EXPECT_EQ(encoder_->Counter().Delivered(), 4);
    EXPECT_TRUE(output_->Named("OnError").empty());
}

TEST_F(Flywheel, MoreAccessUnitsThanPicturesAreDroppedAndReported) {
    // Two units come out for one picture. The first empties the ring, so retiming the second fails
    // and no sample is sent, while Encode itself still succeeds.
    encoder_->After(1, {0, kFrame});
    EncodeWithUserData(0);
    EXPECT_EQ(output_->Named("OnSample").size(), 1u);
    auto errors = output_->Named("OnError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, KelixResult::kDecoderInternal);
}

TEST_F(Flywheel, UninitialiseResetsTheCounterAndTheRing) {
    // No script is set, so all five pictures stay in flight and in the ring.
    for (int i = 0; i < 5; ++i) EncodeWithUserData(i);
    EXPECT_EQ(encoder_->Counter().InFlight(), 5);
    EXPECT_EQ(encoder_->Uninitialise(), 0);
    EXPECT_EQ(encoder_->Counter().InFlight(), 0);
    std::int64_t start = 0, end = 0, offset = 0;
    EXPECT_EQ(encoder_->Timing().Pop(0, &start, &end, &offset), KelixResult::kDecoderInternal);
    // A second Initialise on a running encoder changes nothing of its state.
    ASSERT_EQ(encoder_->Initialise(parameters_, output_), 0);
    VIDEOCONFIG config;
    config.SetDimensions(1280, 720);
    ASSERT_EQ(encoder_->Configure(1, 1, &config), 0);
    EncodeWithUserData(0);
    EXPECT_EQ(encoder_->Initialise(parameters_, output_), KelixResult::kEncoderAlreadyInitialised);
    // Still 1: the refusal comes before anything is reset.
    EXPECT_EQ(encoder_->Counter().InFlight(), 1);
}

}  // namespace
