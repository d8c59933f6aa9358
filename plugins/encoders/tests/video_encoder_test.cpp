/*
 * Drives the video encoder base through an encoder whose output is scripted. No test here sets a
 * script, so no picture comes out by itself, and queued descriptors return to the pool only
 * through a direct PutSideData call or a new Initialise. The tests walk the cycle Initialise,
 * Configure, Encode, Uninitialise and check what is refused outside that order. Those that drain
 * the pool count free descriptors by taking until a bounded wait expires, so they set a short
 * limit first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/media/parameter_set.h"
#include "plugins/encoders/encoder_results.h"
#include "plugins/encoders/tests/encoder_fixture.h"
#include "plugins/encoders/tests/scripted_video_encoder.h"

namespace {

using encodertest::ScriptedVideoEncoder;

// GoogleTest builds the fixture anew for every test, so encoder_ starts uninitialised with a full
// pool. Ready() is a separate call because some tests need the states before it.
class VideoEncoderBase : public encodertest::EncoderTest {
protected:
    // An ASSERT in a helper leaves only the helper, so the calling test runs on after a failure
    // here. A second call works once Uninitialise has cleared the configured state.
    void Ready() {
        ASSERT_EQ(encoder_->Initialise(parameters_, output_), 0);
        VIDEOCONFIG config;
        config.SetDimensions(720, 576);
        ASSERT_EQ(encoder_->Configure(1, 1, &config), 0);
    }
    // Takes descriptors until none comes; how many it got.
    int TakeAll() {
        // Needs a nonzero limit on a running encoder: the last take waits it out, which also sets
        // the timed-out flag. What is taken is neither queued nor given back, so a later call
        // finds only descriptors returned in between.
        int taken = 0;
        USERDATASAMPLE* descriptor = nullptr;
        while (encoder_->TakeDescriptor(&descriptor) == 0) ++taken;
        return taken;
    }

    encodertest::Held<ScriptedVideoEncoder> encoder_;
};

// The two flags tell a ratio that was never set from one set with a zero term, such as 4:0.
struct AspectCase {
    const char* name;
    std::int32_t w, h;
    bool pixel;
    std::int32_t px, py;
    bool image;
    std::int32_t ix, iy;
    // Expected: pixel and image aspect (0:0 when undefined), movie dimensions.
    std::int32_t epx, epy, eix, eiy, movieW, movieH;
};

TEST_F(VideoEncoderBase, ConfigureNormalisesTheAspectRatiosAndFillsTheMovieDimensions) {
    // The missing ratio comes from the other one and the dimensions: 16:9 at 720x576 gives a pixel
    // aspect of 16*576 : 9*720 = 9216:6480, normalised to 512:360, and a movie width of
    // 720*512/360 = 1024. The 1001:1000 row shows that the width uses the normalised ratio:
    // 720*501/500 is cut to 721, while 1001:1000 itself would give 720.
    const AspectCase cases[] = {
        {"4:3 stays", 720, 576, true, 4, 3, false, 0, 0, 4, 3, 960, 576, 960, 576},
        {"1440:1080 divided by 5 once", 1440, 1080, true, 1440, 1080, true, 16, 9, 288, 216, 16, 9,
         1920, 1080},
        {"1001:1000 halved", 720, 480, true, 1001, 1000, true, 4, 3, 501, 500, 4, 3, 721, 480},
        {"16:9 image at 720x576", 720, 576, false, 0, 0, true, 16, 9, 512, 360, 16, 9, 1024, 576},
        {"no aspect", 640, 360, false, 0, 0, false, 0, 0, 0, 0, 0, 0, 640, 360},
        {"zero pixel height", 720, 576, true, 4, 0, true, 4, 3, 4, 0, 4, 3, 720, 576},
    };
    for (const AspectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own encoder, since a configured one refuses another Configure.
        encodertest::Held<ScriptedVideoEncoder> encoder;
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        VIDEOCONFIG config;
        config.SetDimensions(c.w, c.h);
        if (c.pixel) config.SetPixelAspect(c.px, c.py);
        if (c.image) config.SetImageAspect(c.ix, c.iy);
        ASSERT_EQ(encoder->Configure(1, 2, &config), 0);
        VIDEOCONFIG got;
        std::int32_t format = -1, rate = -1;
        ASSERT_EQ(encoder->GetConfig(&format, &rate, &got), 0);
        // GetConfig reports the output format, which Configure sets to 0, not the input format 1
        // passed above.
        EXPECT_EQ(format, 0);
        EXPECT_EQ(rate, 2);
        std::int32_t a = 0, b = 0;
        if (!got.GetPixelAspect(a, b)) a = b = 0;
        EXPECT_EQ(a, c.epx);
        EXPECT_EQ(b, c.epy);
        if (!got.GetImageAspect(a, b)) a = b = 0;
        EXPECT_EQ(a, c.eix);
        EXPECT_EQ(b, c.eiy);
        ASSERT_TRUE(got.GetMovieDimensions(a, b));
        EXPECT_EQ(a, c.movieW);
        EXPECT_EQ(b, c.movieH);
    }
}

TEST_F(VideoEncoderBase, ConfigureAndGetConfigRefusals) {
    VIDEOCONFIG config;
    config.SetDimensions(1280, 720);
    config.SetMovieDimensions(1000, 700);
    std::int32_t format = 0, rate = 0;
    VIDEOCONFIG got;
    EXPECT_EQ(encoder_->Configure(1, 1, &config), KelixResult::kEncoderNotInitialised);
    ASSERT_EQ(encoder_->Initialise(parameters_, output_), 0);
    EXPECT_EQ(encoder_->Initialise(parameters_, output_), KelixResult::kEncoderAlreadyInitialised);
    // Initialise alone is not enough here: GetConfig depends on a successful Configure.
    EXPECT_EQ(encoder_->GetConfig(&format, &rate, &got), KelixResult::kEncoderNotInitialised);
    VIDEOCONFIG empty;
    EXPECT_EQ(encoder_->Configure(1, 1, &empty), KelixResult::kEncoderBadVideoDimensions);
    EXPECT_EQ(encoder_->Configure(1, 1, nullptr), KelixResult::kEncoderBadVideoDimensions);
    EXPECT_FALSE(encoder_->IsConfigured());
    // The two refusals above left the encoder initialised but unconfigured, so a valid
    // configuration is still accepted without a new Initialise.
    ASSERT_EQ(encoder_->Configure(16, 3, &config), 0);
    EXPECT_EQ(encoder_->Configure(16, 3, &config), KelixResult::kEncoderAlreadyInitialised);
    EXPECT_EQ(encoder_->InputWidth(), 1280);
    EXPECT_EQ(encoder_->InputFormat(), 16);
    ASSERT_EQ(encoder_->GetConfig(&format, &rate, &got), 0);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(got.GetMovieDimensions(w, h));
    EXPECT_EQ(w, 1000);  // defined movie dimensions stay
    // Settings read at Initialise, with their defaults.
    EXPECT_EQ(encoder_->InterlaceMode(), 4);
    EXPECT_EQ(encoder_->FieldOrder(), 3);
    EXPECT_EQ(encoder_->Uninitialise(), 0);
    EXPECT_EQ(encoder_->GetConfig(&format, &rate, &got), KelixResult::kEncoderNotInitialised);
    // Set between the runs because the value is read only during Initialise; the running encoder
    // would not notice it.
    ASSERT_EQ(parameters_->SetNumeric("OUTPUTINTERLACEMODE", 2), 0);
    ASSERT_EQ(encoder_->Initialise(parameters_, output_), 0);
    EXPECT_EQ(encoder_->InterlaceMode(), 2);
    EXPECT_EQ(encoder_->Configure(16, 3, &config), 0);
}

TEST_F(VideoEncoderBase, SideDataMatchingNoPendingPictureReturnsEveryDescriptorAndStillPassesOn) {
    Ready();
    encoder_->SetDescriptorWaitLimit(100);
    const std::int64_t frame = 400000;
    for (int i = 0; i < 3; ++i) {
        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleTimecode(0x10000000u + i);
        ASSERT_EQ(encoder_->Encode(i * frame, (i + 1) * frame - 1, "p", 1, &side), 0);
    }
    // 11 units past the first picture: outside every descriptor's window.
    SAMPLECONFIG::SAMPLECONFIG given;
    given.SetSampleUserBits(7);
    // With no earlier match the time offset is 0, so the first descriptor accepts -10 to 10 and
    // the others lie near 400000 and 800000. The search therefore takes all three off the pending
    // queue and finds none, yet the callback still gets the caller's own values.
    EXPECT_EQ(encoder_->PutSideData(11, frame - 1, &given), 0);
    auto sides = output_->Named("OnSideData");
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_FALSE(sides[0].hasTimecode);  // nothing merged
    EXPECT_EQ(sides[0].type, 1u);
    EXPECT_EQ(sides[0].start, 11);
    // All 250 descriptors are free again.
    EXPECT_EQ(TakeAll(), VIDEOENCODER::kDescriptors);
    // The take after the 250th found the pool empty and ran into the 100 ms limit.
    EXPECT_TRUE(encoder_->DescriptorWaitTimedOut());
}

TEST_F(VideoEncoderBase, ATakeWithNoDescriptorComingBackGivesUpAtItsLimit) {
    EXPECT_EQ(encoder_->DescriptorWaitLimit(), 2000u);  // the default
    Ready();
    encoder_->SetDescriptorWaitLimit(100);
    for (int i = 0; i < VIDEOENCODER::kDescriptors; ++i)
        ASSERT_EQ(encoder_->Encode(i, i + 1, "p", 1, nullptr), 0) << i;
    EXPECT_FALSE(encoder_->DescriptorWaitTimedOut());
    // The take fails before the picture is counted, so the counter stays at 250 and the later
    // Encode can reach its own limit.
    EXPECT_EQ(encoder_->Encode(250, 251, "p", 1, nullptr), KelixResult::kEncoderOutOfMemory);
    EXPECT_TRUE(encoder_->DescriptorWaitTimedOut());
    // A matching side-data call gives one back: the next picture gets its
    // descriptor and is stopped only by the count of pictures in flight.
    EXPECT_EQ(encoder_->PutSideData(0, 1, nullptr), 0);
    EXPECT_EQ(encoder_->Encode(250, 251, "p", 1, nullptr),
              KelixResult::kCodecSampleDifferenceExceeded);
}

TEST_F(VideoEncoderBase, UninitialiseEndsATakeThatWaitsWithoutLimit) {
    Ready();
    encoder_->SetDescriptorWaitLimit(100);
    ASSERT_EQ(TakeAll(), VIDEOENCODER::kDescriptors);
    // Zero removes the limit, so only the stop can end the coming take. Setting it also clears the
    // timed-out flag that TakeAll() has just raised, which the check after the join relies on.
    encoder_->SetDescriptorWaitLimit(0);
    std::int32_t result = 0;
    std::thread encoding([&] { result = encoder_->Encode(0, 1, "p", 1, nullptr); });
    // Whether the take is waiting already or starts after the stop, it gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(encoder_->Uninitialise(), 0);
    // The join must come before result is read, as the other thread writes it without a lock.
    encoding.join();
    EXPECT_EQ(result, KelixResult::kEncoderOutOfMemory);
    EXPECT_FALSE(encoder_->DescriptorWaitTimedOut());  // stopped, not expired
    // A new Initialise lets the queue serve again (nothing was given back, so
    // a bounded take still finds none).
    ASSERT_EQ(encoder_->Initialise(parameters_, output_), 0);
    // The limit is still 0 from above and Initialise does not change it; without a new one this
    // take would never return.
    encoder_->SetDescriptorWaitLimit(100);
    EXPECT_EQ(TakeAll(), 0);
    // A stopped take leaves this flag false, so true shows that the queue waited again.
    EXPECT_TRUE(encoder_->DescriptorWaitTimedOut());
}

TEST_F(VideoEncoderBase, PicturesLeftPendingByAnEarlierRunLendNothingToTheNextOne) {
    Ready();
    for (int i = 0; i < 5; ++i) {
        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleTimecode(0x20000000u + i);
        ASSERT_EQ(encoder_->Encode(i * 400000, (i + 1) * 400000 - 1, "p", 1, &side), 0);
    }
    // The five pictures are still pending here. The next Initialise moves them to the free queue;
    // otherwise the side data at time 0 would match the old first picture and bring its timecode
    // along.
    EXPECT_EQ(encoder_->Uninitialise(), 0);
    Ready();
    // The new run's first picture has the same time as the old run's first.
    EXPECT_EQ(encoder_->PutSideData(0, 399999, nullptr), 0);
    auto sides = output_->Named("OnSideData");
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_FALSE(sides[0].hasTimecode);
    // And all 250 descriptors serve the new run.
    encoder_->SetDescriptorWaitLimit(100);
    EXPECT_EQ(TakeAll(), VIDEOENCODER::kDescriptors);
}

}  // namespace
