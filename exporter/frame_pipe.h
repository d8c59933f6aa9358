#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/thread.h"

namespace EXPORTER {

// One frame as the host's thread hands it to the export worker: the picture
// in the sink's planar layout, the caption found for it and its sound.
struct FrameJob {
    std::uint32_t frame = 0;
    std::int64_t start = 0, end = 0;  // 100 ns units, end inclusive
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> caption;  // the caption packet, empty when none
    std::int32_t soundTracks = 0;       // tracks given trackBytes each
    std::size_t trackBytes = 0;
    std::vector<std::uint8_t> sound;  // soundTracks x trackBytes, track after track
};

// A bounded hand-over of frames from the host's export thread to one worker,
// so the host renders the next picture while the last is encoded, multiplexed
// and sent. A fixed set of jobs circulates: memory stays flat whatever the
// export's length, and the host waits when the worker is that far behind.
// Jobs are handled in the order they were submitted.
class FramePipe {
public:
    using Handler = std::function<void(FrameJob& job)>;

    FramePipe() = default;
    ~FramePipe();
    FramePipe(const FramePipe&) = delete;
    FramePipe& operator=(const FramePipe&) = delete;

    // Makes `depth` jobs whose pictures hold `pictureBytes` and starts the
    // worker, which runs `handler` on each submitted job. False without
    // memory or a thread (nothing then runs).
    bool Start(std::size_t depth, std::size_t pictureBytes, Handler handler);
    // A free job to fill, after waiting while every job is queued or in
    // hand; null once the pipe was cancelled or finished.
    FrameJob* Acquire();
    // Queues a job from Acquire for the worker.
    void Submit(FrameJob* job);
    // Gives back a job from Acquire unhandled.
    void GiveBack(FrameJob* job);
    // Waits until the worker has handled every submitted job and ends it.
    void Finish();
    // Drops the jobs not yet begun, waits for the one in hand and ends the
    // worker.
    void Cancel();
    bool Running() const { return thread_.IsHeld(); }

private:
    static void Run(void* self);
    void Work();
    void End(bool drop);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<FrameJob>> jobs_;
    std::deque<FrameJob*> free_;
    std::deque<FrameJob*> queued_;
    bool closing_ = false;  // no more jobs come: the worker ends when the queue is empty
    bool dropping_ = false;
    Handler handler_;
    platform::Thread thread_;
};

}  // namespace EXPORTER
