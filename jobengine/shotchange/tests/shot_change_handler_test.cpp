/*
 * Exercises an IShotChangeHandler from outside, with made-up plane statistics in place of
 * pictures. A test builds a list of frames, gets a handler from Configured and passes both to
 * Feed, which calls AddFrame for each frame and then Flush until it returns null. Reports arrive
 * later than the frames they describe, so Feed files them by frame number and the checks look a
 * frame up instead of relying on the call that returned it. A handler answers only once
 * configured, and draining it with Flush readies it for a new stream from frame 0, which some
 * tests use by feeding one handler repeatedly.
 */
#include "jobengine/shotchange/shot_change_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace ShotChangeLibrary;

namespace {

// A frame of neutral grey with the given similarity and luma mean.
ShotChangeInput Frame(std::uint32_t similarity, std::uint32_t luma, std::uint32_t chromaU = 50,
                      std::uint32_t chromaV = 50) {
    // Three triples of similarity, mean and deviation, for luma, U and V in that order. All planes
    // share one similarity, so a case can't make luma and chroma disagree about a change.
    return ShotChangeInput{{similarity, luma, 10, similarity, chromaU, 1, similarity, chromaV, 1}};
}

struct Reports {
    std::map<std::uint32_t, std::uint32_t> flags;  // frame -> flags reported
    // Counts only the reports AddFrame returned, so a test can tell them from those that Flush
    // gave.
    int reportedWhileAdding = 0;
};

// Frame numbers are the list indices, so every run starts at 0. The entry is read before the next
// call on the handler, and a frame reported a second time fails the test here, whether the repeat
// comes from AddFrame or Flush.
Reports Feed(IShotChangeHandler& handler, const std::vector<ShotChangeInput>& frames) {
    Reports run;
    for (std::uint32_t i = 0; i < frames.size(); ++i) {
        if (const ShotChangeEntry* e = handler.AddFrame(i, frames[i])) {
            EXPECT_EQ(run.flags.count(e->frame), 0u) << "frame reported twice: " << e->frame;
            run.flags[e->frame] = e->flags;
            ++run.reportedWhileAdding;
        }
    }
    // Flush hands out one waiting entry a call. Stopping before null would leave frames of this
    // stream in the handler for the next Feed.
    while (const ShotChangeEntry* e = handler.Flush()) {
        EXPECT_EQ(run.flags.count(e->frame), 0u) << "frame reported twice: " << e->frame;
        run.flags[e->frame] = e->flags;
    }
    return run;
}

// A frame that was never reported reads as 0, the same as one reported without flags, so a check
// that expects a flag to be absent also passes for a missing report.
std::uint32_t FlagsOf(const Reports& run, std::uint32_t frame) {
    auto found = run.flags.find(frame);
    return found == run.flags.end() ? 0 : found->second;
}

// A null block selects the default parameters.
std::unique_ptr<IShotChangeHandler> Configured(const ShotChangeParameter* block = nullptr) {
    std::unique_ptr<IShotChangeHandler> handler(CreateShotChangeHandler());
    EXPECT_TRUE(handler->Configure(block));
    return handler;
}

TEST(ShotChangeHandlerTest, DefaultsGiveTheDelaysAndWeights) {
    auto handler = Configured();
    EXPECT_EQ(handler->GetDelay(), 18u);
    ShotChangeSmooth smooth;
    ASSERT_TRUE(smooth.Configure(7));
    EXPECT_EQ(smooth.Weights(), (std::vector<std::uint32_t>{1, 4, 6, 7, 6, 4, 1}));
    ASSERT_TRUE(smooth.Configure(6));  // rounded up to odd, half 3
    EXPECT_EQ(smooth.Weights(), (std::vector<std::uint32_t>{1, 4, 6, 7, 6, 4, 1}));
    // A fresh handler answers nothing.
    std::unique_ptr<IShotChangeHandler> fresh(CreateShotChangeHandler());
    EXPECT_EQ(fresh->AddFrame(0, Frame(100, 50)), nullptr);
    EXPECT_EQ(fresh->Flush(), nullptr);
    EXPECT_EQ(handler->Flush(), nullptr);  // never got a frame
}

// Each case changes one value of the default block. The handler is first configured successfully,
// so a refusal has to undo a working configuration and not just fail to create one.
TEST(ShotChangeHandlerTest, ConfigureRefusesBadBlocksAndIsThenUnconfigured) {
    struct Case {
        const char* what;
        int index;
        std::uint32_t value;
        bool accepted;
    } cases[] = {
        {"no events", kMask, 0, false},
        {"only bits above the 14", kMask, 0x4000, false},
        {"low threshold 99 above high 98", kLowThreshold, 99, false},
        {"low equal to high", kLowThreshold, 98, true},
        {"smoothing window 2", kSmoothWindow, 2, false},
        {"median window 2", kMedianWindow, 2, false},
        {"smoothing window 3", kSmoothWindow, 3, true},
    };
    for (const Case& c : cases) {
        std::vector<ShotChangeParameter> block(DefaultShotChangeParameters(),
                                               DefaultShotChangeParameters() + kParameterCount);
        block[c.index].value = c.value;
        std::unique_ptr<IShotChangeHandler> handler(CreateShotChangeHandler());
        ASSERT_TRUE(handler->Configure(nullptr));
        EXPECT_EQ(handler->Configure(block.data()), c.accepted) << c.what;
        if (!c.accepted) {
            // 30 frames are more than the default delay of 18, so a handler still running on its
            // earlier configuration would have reported by now.
            for (int i = 0; i < 30; ++i) EXPECT_EQ(handler->AddFrame(i, Frame(0, 0)), nullptr);
        }
    }
}

TEST(ShotChangeHandlerTest, MarksLandOnTheFramesTheyBelongTo) {
    struct Case {
        const char* what;
        // Each change holds until the next one starts: {30, A}, {31, B} gives A to frame 30 alone
        // and B to 31 and after. Entries must be in rising frame order, because later ones
        // overwrite earlier ones.
        std::vector<std::pair<std::uint32_t, ShotChangeInput>> changes;  // from frame on
        std::uint32_t frame;
        std::uint32_t flag;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"a single dissimilar frame is a cut",
         {{30, Frame(0, 50)}, {31, Frame(90, 50)}},
         30,
         kCut,
         true},
        {"a bright one-frame flash",
         {{40, Frame(90, 70)}, {41, Frame(90, 50)}},
         40,
         kFlashBright,
         true},
        {"a dark one-frame flash",
         {{40, Frame(90, 30)}, {41, Frame(90, 50)}},
         40,
         kFlashDark,
         true},
        {"a lasting change is no flash", {{40, Frame(90, 70)}}, 40, kFlashBright, false},
        {"a flash near a cut is silenced",
         {{35, Frame(0, 50)}, {36, Frame(90, 50)}, {40, Frame(90, 70)}, {41, Frame(90, 50)}},
         40,
         kFlashBright,
         false},
        {"high similarity begins the frame before the run",
         {{30, Frame(99, 50)}, {40, Frame(90, 50)}},
         29,
         kHighBegin,
         true},
        {"high similarity ends on the run's last frame",
         {{30, Frame(99, 50)}, {40, Frame(90, 50)}},
         39,
         kHighEnd,
         true},
        {"low similarity begins on the run's first frame",
         {{30, Frame(70, 50)}, {40, Frame(90, 50)}},
         30,
         kLowBegin,
         true},
        {"low similarity ends two before the run's last frame",
         {{30, Frame(70, 50)}, {40, Frame(90, 50)}},
         38,
         kLowEnd,
         true},
        {"white begins two frames into the run",
         {{30, Frame(90, 95)}, {40, Frame(90, 50)}},
         30,
         kWhiteBegin,
         true},
        {"white ends on the last white frame",
         {{30, Frame(90, 95)}, {40, Frame(90, 50)}},
         39,
         kWhiteEnd,
         true},
        {"coloured white is not white",
         {{30, Frame(90, 95, 56)}, {40, Frame(90, 50)}},
         30,
         kWhiteBegin,
         false},
        {"black begins", {{30, Frame(90, 6)}, {40, Frame(90, 50)}}, 30, kBlackBegin, true},
        {"black ends", {{30, Frame(90, 6)}, {40, Frame(90, 50)}}, 39, kBlackEnd, true},
        {"monochrome begins", {{30, Frame(90, 50, 51, 52)}}, 30, kMonoBegin, true},
        {"colour is not monochrome", {{30, Frame(90, 50, 51, 53)}}, 30, kMonoBegin, false},
    };
    for (const Case& c : cases) {
        // The background has chroma 60 and 40, away from the neutral 50, so a monochrome stretch
        // can't already be open when a case switches to neutral frames. Its similarity of 90 lies
        // below the high threshold of 98.
        std::vector<ShotChangeInput> frames(80, Frame(90, 50, 60, 40));  // coloured by default
        for (std::size_t i = 0; i < frames.size(); ++i)
            for (const auto& change : c.changes)
                if (i >= change.first) frames[i] = change.second;
        auto handler = Configured();
        Reports run = Feed(*handler, frames);
        // Only the bit in question is tested. Other flags may sit on the same frame, since most
        // changes also move the chroma from 60/40 to 50/50.
        EXPECT_EQ((FlagsOf(run, c.frame) & c.flag) != 0, c.expected)
            << c.what << ": flags " << FlagsOf(run, c.frame);
    }
}

// Frames 20 and 21 are both wholly dissimilar, but only 20 may be a cut. Similarity is back at 90
// from frame 22 to 39, which lets frame 40 count again.
TEST(ShotChangeHandlerTest, ASecondCutNeedsTheDifferenceToRecover) {
    std::vector<ShotChangeInput> frames(60, Frame(90, 50));
    frames[20] = Frame(0, 50);
    frames[21] = Frame(0, 50);  // the difference has not come back yet
    frames[40] = Frame(0, 50);
    auto handler = Configured();
    Reports run = Feed(*handler, frames);
    EXPECT_TRUE(FlagsOf(run, 20) & kCut);
    EXPECT_FALSE(FlagsOf(run, 21) & kCut);
    EXPECT_TRUE(FlagsOf(run, 40) & kCut);
}

TEST(ShotChangeHandlerTest, ShortStreamsReportDuringFlushAndTheHandlerStartsAgain) {
    // Ten frames stay below the delay of 18, so AddFrame can't report any of them and everything
    // must come from Flush.
    std::vector<ShotChangeInput> frames(10, Frame(100, 0));
    auto handler = Configured();
    for (int pass = 0; pass < 2; ++pass) {
        Reports run = Feed(*handler, frames);
        EXPECT_EQ(run.reportedWhileAdding, 0);
        EXPECT_TRUE(FlagsOf(run, 0) & kBlackBegin) << pass;
        EXPECT_TRUE(FlagsOf(run, 0) & kMonoBegin) << pass;
        EXPECT_TRUE(FlagsOf(run, 9) & kHighEnd) << pass;  // the open stretch ends with the stream
    }
    // With the defaults the first report comes with the 19th frame.
    std::vector<ShotChangeInput> many(30, Frame(100, 0));
    // Frame 0 is due when frame 18 goes in, the delay GetDelay gives for the defaults. This is the
    // third stream on the same handler, so it also shows that the earlier flushes left nothing
    // counted.
    for (std::uint32_t i = 0; i < many.size(); ++i) {
        const ShotChangeEntry* e = handler->AddFrame(i, many[i]);
        if (i < 18) EXPECT_EQ(e, nullptr) << i;
        if (i == 18) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->frame, 0u);
        }
    }
}

TEST(ShotChangeHandlerTest, ADipInSimilarityIsAFadeUnlessACutIsNear) {
    // Similarity falls by 10 a frame for 6 frames and climbs back likewise.
    auto dip = [](std::uint32_t from, std::uint32_t cutAt) {
        std::vector<ShotChangeInput> frames(90, Frame(95, 50));
        for (std::uint32_t i = 0; i <= 12; ++i) {
            // A triangle: down runs 0 to 6 and back to 0, so similarity goes 95, 85 and so on to
            // 35 at i = 6, and is 95 again at i = 12.
            const std::uint32_t down = i <= 6 ? i : 12 - i;
            frames[from + i] = Frame(95 - 10 * down, 50);
        }
        // Written after the dip so that the cut replaces whatever similarity the slope had there.
        // A cutAt of 0 means no cut.
        if (cutAt > 0) frames[cutAt] = Frame(0, 50);
        return frames;
    };
    auto fades = [](const Reports& run) {
        std::vector<std::uint32_t> frames;
        for (const auto& [frame, flags] : run.flags)
            if (flags & kFade) frames.push_back(frame);
        return frames;
    };
    auto handler = Configured();
    const std::vector<std::uint32_t> alone = fades(Feed(*handler, dip(30, 0)));
    // The whole dip must give one fade, not one for each falling frame, and it must lie within the
    // dip's frames, 30 to 42.
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_GE(alone[0], 30u);
    EXPECT_LE(alone[0], 42u);
    // The cut is placed relative to the fade just found, three frames before it, so the test
    // doesn't depend on the exact frame the handler picks.
    EXPECT_TRUE(fades(Feed(*handler, dip(30, alone[0] - 3))).empty());
}

}  // namespace
