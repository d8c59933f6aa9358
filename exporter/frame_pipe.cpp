/*
 * Passes pictures to one worker thread through a fixed set of reusable jobs. A job goes from the
 * free list through Acquire to the caller, through Submit to the queue, then through the handler
 * and back to the free list. One mutex guards both lists and the closing flags, and one condition
 * variable wakes both sides. Finish lets the worker empty the queue, while Cancel discards what is
 * still waiting; both join the thread.
 */
#include "exporter/frame_pipe.h"

#include <new>

namespace EXPORTER {

FramePipe::~FramePipe() {
    Cancel();
}

bool FramePipe::Start(std::size_t depth, std::size_t pictureBytes, Handler handler) {
    if (Running() || depth == 0 || !handler) return false;
    try {
        jobs_.clear();
        for (std::size_t i = 0; i < depth; ++i) {
            jobs_.push_back(std::make_unique<FrameJob>());
            jobs_.back()->picture.resize(pictureBytes);
        }
    } catch (const std::bad_alloc&) {
        jobs_.clear();
        return false;
    }
    free_.clear();
    queued_.clear();
    for (auto& job : jobs_) free_.push_back(job.get());
    closing_ = false;
    dropping_ = false;
    handler_ = std::move(handler);
    return thread_.Begin(&FramePipe::Run, this);
}

FrameJob* FramePipe::Acquire() {
    std::unique_lock<std::mutex> hold(lock_);
    // With every job in use the caller waits here, which bounds how far it can run ahead of the
    // worker.
    changed_.wait(hold, [this] { return closing_ || !free_.empty(); });
    if (closing_) return nullptr;
    FrameJob* job = free_.front();
    free_.pop_front();
    return job;
}

void FramePipe::Submit(FrameJob* job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Once closing has begun, a late job is recycled without reaching the handler, even under
        // Finish.
        if (closing_) {
            free_.push_back(job);
            return;
        }
        queued_.push_back(job);
    }
    changed_.notify_all();
}

void FramePipe::GiveBack(FrameJob* job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(job);
    }
    changed_.notify_all();
}

void FramePipe::Finish() {
    End(false);
}

void FramePipe::Cancel() {
    End(true);
}

void FramePipe::End(bool drop) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        if (drop) {
            dropping_ = true;
            for (FrameJob* job : queued_) free_.push_back(job);
            queued_.clear();
        }
    }
    changed_.notify_all();
    // Joined after the lock is released, because the worker needs it to return its current job and
    // see the flags.
    if (thread_.IsHeld()) thread_.Join();
}

void FramePipe::Run(void* self) {
    static_cast<FramePipe*>(self)->Work();
}

void FramePipe::Work() {
    for (;;) {
        FrameJob* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return closing_ || !queued_.empty(); });
            // After Finish, closing_ alone does not end the loop: queued jobs are still taken
            // until none remain.
            if (queued_.empty() || dropping_) return;
            job = queued_.front();
            queued_.pop_front();
        }
        handler_(*job);
        {
            std::lock_guard<std::mutex> hold(lock_);
            free_.push_back(job);
        }
        changed_.notify_all();
    }
}

}  // namespace EXPORTER
