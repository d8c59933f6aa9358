// The hand-over of frames to the export worker: order, the bound on jobs
// out, finishing and cancelling with the worker busy and the pipe full.
#include "exporter/frame_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using EXPORTER::FrameJob;
using EXPORTER::FramePipe;

constexpr auto kDeadline = std::chrono::seconds(60);

// A handler that records the frames it gets and holds the first until let go.
struct Gated {
    std::mutex lock;
    std::vector<std::uint32_t> seen;
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();

    void operator()(FrameJob& job) {
        bool first = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            first = seen.empty();
            seen.push_back(job.frame);
        }
        if (first) {
            entered.set_value();
            opened.wait();
        }
    }
    std::vector<std::uint32_t> Seen() {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
};

void SubmitFrame(FramePipe& pipe, std::uint32_t frame) {
    FrameJob* job = pipe.Acquire();
    ASSERT_NE(job, nullptr);
    job->frame = frame;
    pipe.Submit(job);
}

TEST(FramePipe, EveryFrameIsHandledInOrderWithPicturesOfTheGivenSize) {
    FramePipe pipe;
    std::vector<std::uint32_t> seen;  // the worker's alone until Finish returns
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(pipe.Start(3, 1000, [&](FrameJob& job) {
        seen.push_back(job.frame);
        sizes.push_back(job.picture.size());
    }));
    for (std::uint32_t f = 0; f < 200; ++f) SubmitFrame(pipe, f);
    pipe.Finish();
    EXPECT_FALSE(pipe.Running());
    ASSERT_EQ(seen.size(), 200u);
    for (std::uint32_t f = 0; f < 200; ++f) EXPECT_EQ(seen[f], f);
    EXPECT_EQ(sizes, std::vector<std::size_t>(200, 1000));
    // Once finished, the pipe hands out nothing more.
    EXPECT_EQ(pipe.Acquire(), nullptr);
}

TEST(FramePipe, AFullPipeHoldsTheHostUntilTheWorkerGivesAJobBack) {
    Gated gated;
    FramePipe pipe;
    ASSERT_TRUE(pipe.Start(2, 16, std::ref(gated)));
    SubmitFrame(pipe, 0);
    ASSERT_EQ(gated.entered.get_future().wait_for(kDeadline), std::future_status::ready);
    SubmitFrame(pipe, 1);  // the second and last job, queued behind the held one
    auto third = std::async(std::launch::async, [&] { return pipe.Acquire(); });
    // The host waits for as long as the worker holds its job...
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gated.open.set_value();
    // ...and goes on once it is given back.
    ASSERT_EQ(third.wait_for(kDeadline), std::future_status::ready);
    FrameJob* job = third.get();
    ASSERT_NE(job, nullptr);
    job->frame = 2;
    pipe.Submit(job);
    pipe.Finish();
    EXPECT_EQ(gated.Seen(), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(FramePipe, CancelDuringAFullPipeDropsTheQueuedFramesAndFreesTheHost) {
    Gated gated;
    FramePipe pipe;
    ASSERT_TRUE(pipe.Start(3, 16, std::ref(gated)));
    SubmitFrame(pipe, 0);
    ASSERT_EQ(gated.entered.get_future().wait_for(kDeadline), std::future_status::ready);
    SubmitFrame(pipe, 1);
    SubmitFrame(pipe, 2);
    auto waiting = std::async(std::launch::async, [&] { return pipe.Acquire(); });
    auto cancelled = std::async(std::launch::async, [&] { pipe.Cancel(); });
    // The host waiting for a job is let go at once, with none.
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);
    // Cancel waits for the frame in hand only.
    gated.open.set_value();
    ASSERT_EQ(cancelled.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(pipe.Running());
    EXPECT_EQ(gated.Seen(), std::vector<std::uint32_t>{0});
}

TEST(FramePipe, JobsGivenBackOrSubmittedLateAreNeverHandled) {
    std::vector<std::uint32_t> seen;
    FramePipe pipe;
    EXPECT_FALSE(pipe.Start(0, 16, [&](FrameJob& job) { seen.push_back(job.frame); }));
    EXPECT_FALSE(pipe.Start(2, 16, FramePipe::Handler()));
    ASSERT_TRUE(pipe.Start(1, 16, [&](FrameJob& job) { seen.push_back(job.frame); }));
    EXPECT_FALSE(pipe.Start(1, 16, [&](FrameJob&) {}));  // one worker at a time
    FrameJob* job = pipe.Acquire();
    ASSERT_NE(job, nullptr);
    job->frame = 7;
    pipe.GiveBack(job);
    job = pipe.Acquire();  // the only job, free again
    ASSERT_NE(job, nullptr);
    job->frame = 8;
    pipe.Finish();
    pipe.Submit(job);  // after the end: taken back, not handled
    pipe.Cancel();     // a second end does no harm
    EXPECT_TRUE(seen.empty());
}

}  // namespace
