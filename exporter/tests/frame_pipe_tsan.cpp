// The frame hand-over under ThreadSanitizer: the host's thread writes each
// job's picture and sound, the worker reads them, jobs circulate many times;
// then an export that is cancelled with the pipe full.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "exporter/frame_pipe.h"

namespace {

using EXPORTER::FrameJob;
using EXPORTER::FramePipe;

// The sum wraps to a byte: frame 9 at offset 0 gives 279, stored as 23. As 31 is odd, two frames
// fewer than 256 apart differ at every offset, so a stale byte shows.
std::uint8_t Mark(std::uint32_t frame, std::size_t at) {
    return static_cast<std::uint8_t>(frame * 31 + at);
}

void Fill(FrameJob& job, std::uint32_t frame) {
    job.frame = frame;
    for (std::size_t i = 0; i < job.picture.size(); ++i) job.picture[i] = Mark(frame, i);
    job.sound.assign(64, static_cast<std::uint8_t>(frame));
    job.soundTracks = 1;
    job.trackBytes = job.sound.size();
}

// Checks against the job's own frame number, so bytes left over from another frame fail; a wrong
// sequence is for the caller to catch.
bool Intact(const FrameJob& job) {
    for (std::size_t i = 0; i < job.picture.size(); ++i)
        if (job.picture[i] != Mark(job.frame, i)) return false;
    for (std::uint8_t b : job.sound)
        if (b != static_cast<std::uint8_t>(job.frame)) return false;
    return true;
}

TEST(FramePipeThreads, PicturesAndSoundCrossIntactAndInOrder) {
    FramePipe pipe;
    std::uint32_t next = 0;  // the worker's alone
    bool ordered = true, intact = true;
    ASSERT_TRUE(pipe.Start(2, 4096, [&](FrameJob& job) {
        // The && stops next from advancing after the first frame out of order.
        ordered = ordered && job.frame == next++;
        intact = intact && Intact(job);
    }));
    for (std::uint32_t f = 0; f < 2000; ++f) {
        FrameJob* job = pipe.Acquire();
        ASSERT_NE(job, nullptr);
        Fill(*job, f);
        pipe.Submit(job);
    }
    // Finish must come before the checks: next, ordered and intact are plain variables that the
    // worker writes until then.
    pipe.Finish();
    EXPECT_EQ(next, 2000u);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(intact);
}

TEST(FramePipeThreads, CancelWhileTheHostWaitsForAJob) {
    FramePipe pipe;
    std::atomic<bool> release{false};
    std::atomic<int> handled{0};
    ASSERT_TRUE(pipe.Start(3, 1024, [&](FrameJob& job) {
        EXPECT_TRUE(Intact(job));
        while (!release.load()) std::this_thread::yield();
        handled.fetch_add(1);
    }));
    std::atomic<bool> ended{false};
    std::atomic<int> submitted{0};
    std::thread host([&] {
        for (std::uint32_t f = 0;; ++f) {
            FrameJob* job = pipe.Acquire();
            if (job == nullptr) break;
            Fill(*job, f);
            pipe.Submit(job);
            submitted.fetch_add(1);
        }
        ended.store(true);
    });
    // Every job is out once three are submitted: the host then waits.
    std::thread canceller([&] {
        while (submitted.load() < 3) std::this_thread::yield();
        pipe.Cancel();
    });
    while (!ended.load()) std::this_thread::yield();
    // The handler is let go only after the host has ended, so Acquire must return null while the
    // worker is still held in a job.
    release.store(true);
    canceller.join();
    host.join();
    EXPECT_FALSE(pipe.Running());
    // One job at most can be in the handler, and the queued ones must be dropped. Zero is allowed,
    // as the cancel may come before the worker takes the first.
    EXPECT_LE(handled.load(), 1);
}

}  // namespace
