/*
 * Serves the host's frame requests, either at once through FetchFrame or in steps through Request.
 * In the stepped path StartFrame makes a host frame, files it in pending_ under its frame number
 * and asks the output for the sample; CompleteFrame later converts a pending frame whose sample
 * has arrived, offers it to the host's cache and hands it over. The cancel calls dispose of frames
 * that are no longer wanted. One recursive lock guards the pending frames of all instances, and
 * the pixel callbacks read a process-wide suite that SetPixelSuite must have stored first.
 */
#include "importer/front/async_video.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "importer/base/pipeline_messages.h"

namespace PRIM {

namespace {

using DPIPEL::Result::kSamplePending;
using DPIPEL::Result::kSeekPending;
using DPIPEL::Result::kSuccess;

// The callbacks below are plain functions that receive just a frame, so they find the suite here.
// Until it is set they report null pixels and a row length of 0.
std::atomic<const hostsdk::ImportPPixSuite*> pixelSuite{nullptr};

void GetPixels(void* frame, int32_t access, uint8_t** pixels) {
    *pixels = nullptr;
    const hostsdk::ImportPPixSuite* s = pixelSuite.load();
    char* data = nullptr;
    if (s != nullptr && s->PixelData(frame, access, &data) == 0)
        *pixels = reinterpret_cast<uint8_t*>(data);
}

void GetRowBytes(void* frame, int32_t* rowBytes) {
    *rowBytes = 0;
    const hostsdk::ImportPPixSuite* s = pixelSuite.load();
    if (s != nullptr) s->RowStride(frame, rowBytes);
}

const PixelSuite kAdapterSuite = {GetPixels, GetRowBytes};

// Transparent black over the frame's rows, unless a picture of width x height
// covers the whole frame (0 x 0 for none): a second full write of every frame
// is what a large picture's import spends much of its time on.
void Clear(const hostsdk::ImportPPixSuite* s, hostsdk::HostFrame frame, int32_t pictureWidth,
           int32_t pictureHeight) {
    char* data = nullptr;
    int32_t rowBytes = 0;
    hostsdk::FrameRect bounds{};
    // The order matters: the pointers are tested before the first suite call, and any failing call
    // leaves the frame as it is.
    if (s == nullptr || frame == nullptr || s->PixelData(frame, 1, &data) != 0 ||
        s->RowStride(frame, &rowBytes) != 0 || s->Bounds(frame, &bounds) != 0 || data == nullptr) {
        return;
    }
    const int64_t width = int64_t(bounds.right) - bounds.left;
    const int64_t height = int64_t(bounds.bottom) - bounds.top;
    // A 1920 x 1080 picture in a frame of that size returns here, while a 1440 x 1080 one has the
    // whole frame cleared. 0 x 0 never covers a frame that has an area.
    if (width <= pictureWidth && height <= pictureHeight) return;
    // Row lengths may be negative for frames stored bottom-up. The size check uses the magnitude,
    // while the loop keeps the sign and computes in 64 bits.
    const int64_t step = rowBytes < 0 ? -int64_t(rowBytes) : rowBytes;
    if (width <= 0 || height <= 0 || step < width * 4) return;
    for (int64_t r = 0; r < height; ++r)
        std::memset(data + r * int64_t(rowBytes), 0, size_t(width * 4));
}

}  // namespace

// A function-local static is created on first use, once even with several threads. The lock being
// recursive lets a thread that already holds it come in again.
std::recursive_mutex& PendingFramesLock() {
    static std::recursive_mutex lock;
    return lock;
}

void AsyncVideo::SetPixelSuite(const hostsdk::ImportPPixSuite* suite) {
    pixelSuite = suite;
}

AsyncVideo::AsyncVideo(Setup setup) : setup_(std::move(setup)) {
    uint32_t result = 0;
    // Reads everything from setup_, since the parameter has been moved from by now.
    adapter_.Configure(result, setup_.configuration, setup_.output, setup_.importerId,
                       setup_.streamIndex, setup_.ticksPerFrame, setup_.properties, nullptr, this,
                       &kAdapterSuite);
}

AsyncVideo::~AsyncVideo() {
    CancelAll();
}

// Whole division, so with 100 ticks per frame the times 200 to 299 are all frame 2. A tick count
// of 0 or less gives frame 0 instead of a division by zero.
int64_t AsyncVideo::FrameOf(int64_t time) const {
    return setup_.ticksPerFrame > 0 ? time / setup_.ticksPerFrame : 0;
}

uint32_t AsyncVideo::FetchFrame(int64_t frame, hostsdk::HostFrame hostFrame, uint32_t timeoutMs) {
    const FrameSuites& s = setup_.suites;
    Clear(s.pixels, hostFrame, adapter_.OutputWidth(), adapter_.OutputHeight());
    uint32_t result = 3;
    adapter_.FetchFrame(result, frame, hostFrame, timeoutMs);
    // The first clear may have been skipped for a picture expected to cover the frame. Passing 0 x
    // 0 forces it now, so a failed fetch does not show stale pixels.
    if (result != 0) Clear(s.pixels, hostFrame, 0, 0);
    return result;
}

hostsdk::HostFrame AsyncVideo::NewFrame(const hostsdk::FrameRequest* request) {
    if (request == nullptr || setup_.suites.creator == nullptr) return nullptr;
    const hostsdk::FrameRect bounds{0, 0, request->width, request->height};
    hostsdk::HostFrame frame = nullptr;
    if (setup_.suites.creator->CreateFrame(&frame, 1, request->pixelFormat, &bounds) != 0) {
        return nullptr;
    }
    return frame;
}

void AsyncVideo::StartFrame(int64_t time, const hostsdk::FrameRequest* request) {
    const int64_t f = FrameOf(time);
    const FrameSuites& s = setup_.suites;
    if (s.cache != nullptr) {
        hostsdk::HostFrame cached = nullptr;
        if (s.cache->GetFrame(setup_.importerId, setup_.streamIndex, f, &cached) == 0 &&
            cached != nullptr) {
            // Only the presence in the cache matters here, so the frame that GetFrame returned is
            // given back at once.
            if (s.pixels != nullptr) s.pixels->Dispose(cached);
            return;
        }
    }
    hostsdk::HostFrame frame = NewFrame(request);
    if (frame == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> guard(PendingFramesLock());
        // A second start for the same frame keeps the first entry and drops the new host frame;
        // overwriting the entry would lose the old one undisposed.
        if (pending_.count(f) != 0) {
            if (s.pixels != nullptr) s.pixels->Dispose(frame);
            return;
        }
        pending_[f] = frame;
    }
    if (setup_.output != nullptr) {
        PipelineSampleHandle sample;
        uint32_t r = 0;
        // The result and the sample are dropped; CompleteFrame asks for the same index again.
        setup_.output->GetSample(r, f, sample, false);
    }
}

void AsyncVideo::CancelFrame(int64_t time) {
    const int64_t f = FrameOf(time);
    std::lock_guard<std::recursive_mutex> guard(PendingFramesLock());
    const auto it = pending_.find(f);
    if (it == pending_.end()) return;
    if (setup_.suites.pixels != nullptr) setup_.suites.pixels->Dispose(it->second);
    pending_.erase(it);
    uint32_t r = 0;
    if (setup_.output != nullptr) setup_.output->Request(r, f);
}

void AsyncVideo::CancelAll() {
    std::lock_guard<std::recursive_mutex> guard(PendingFramesLock());
    // Entries are left in place during the loop and cleared together afterwards, so the iteration
    // stays valid.
    for (auto& [f, frame] : pending_) {
        if (setup_.suites.pixels != nullptr) setup_.suites.pixels->Dispose(frame);
        uint32_t r = 0;
        if (setup_.output != nullptr) setup_.output->Request(r, f);
    }
    pending_.clear();
}

size_t AsyncVideo::PendingCount() {
    std::lock_guard<std::recursive_mutex> guard(PendingFramesLock());
    return pending_.size();
}

void AsyncVideo::Convert(PipelineSampleHandle& sample, hostsdk::HostFrame frame) {
    uint8_t* pixels = nullptr;
    int32_t rowBytes = 0;
    GetPixels(frame, 1, &pixels);
    GetRowBytes(frame, &rowBytes);
    hostsdk::FrameRect bounds{};
    if (setup_.suites.pixels != nullptr) setup_.suites.pixels->Bounds(frame, &bounds);
    // Limits the output to what the frame can hold: a 1920-wide picture in a 1280-wide frame
    // delivers 1280. Without a pixel suite the bounds stay 0 and so limit both sizes to 0.
    const int32_t outW = std::min(adapter_.OutputWidth(), bounds.right - bounds.left);
    const int32_t outH = std::min(adapter_.OutputHeight(), bounds.bottom - bounds.top);
    adapter_.Deliver(sample, pixels, rowBytes, outW, outH);
}

// Converts at most one pending frame per call, and not necessarily the one asked for. If 5 is
// wanted but 4 is reached first and ready, 4 is converted, cached and disposed of, and the call
// returns 3; 5 stays pending for a later call.
uint32_t AsyncVideo::CompleteFrame(int64_t time, hostsdk::HostFrame* out) {
    const int64_t f = FrameOf(time);
    const FrameSuites& s = setup_.suites;
    hostsdk::HostFrame answer = nullptr;
    if (s.cache != nullptr &&
        s.cache->GetFrame(setup_.importerId, setup_.streamIndex, f, &answer) == 0 &&
        answer != nullptr) {
        if (out != nullptr) *out = answer;
        return 0;
    }
    answer = nullptr;
    bool converted = false;
    {
        std::lock_guard<std::recursive_mutex> guard(PendingFramesLock());
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            PipelineSampleHandle sample;
            uint32_t r = kSuccess;
            if (setup_.output == nullptr) break;
            setup_.output->GetSample(r, it->first, sample, false);
            if (DPIPEL::Result::Failed(r)) {
                if ((r == kSamplePending || r == kSeekPending) && setup_.notFoundDelayMs != 0) {
                    // The delay applies to each pending frame that is not ready, with the lock
                    // held: three such frames at 5 ms make the call last at least 15 ms.
                    std::this_thread::sleep_for(std::chrono::milliseconds(setup_.notFoundDelayMs));
                }
                continue;
            }
            hostsdk::HostFrame frame = it->second;
            Convert(sample, frame);
            converted = true;
            // Cached before it may be disposed of below, so that a later call for this frame can
            // be answered from the cache.
            if (s.cache != nullptr)
                s.cache->AddFrame(setup_.importerId, setup_.streamIndex, frame, it->first);
            if (it->first == f) {
                answer = frame;
            } else if (s.pixels != nullptr) {
                s.pixels->Dispose(frame);
            }
            // Erasing invalidates the iterator, so the loop has to end right here.
            pending_.erase(it);
            break;
        }
    }
    // Runs after the lock is released, and also when the converted frame was not the requested
    // one.
    if (converted && setup_.beforeAnswer) setup_.beforeAnswer();
    if (out != nullptr) *out = answer;
    return answer != nullptr ? 0 : 3;
}

hostsdk::Result AsyncVideo::Request(int32_t kind, void* parameter) {
    if (parameter == nullptr) return 3;
    uint32_t result = kSuccess;
    switch (kind) {
        case 0: {
            auto* r = static_cast<hostsdk::AsyncStartRecord*>(parameter);
            auto* self = static_cast<AsyncVideo*>(r->context);
            if (self != nullptr) self->StartFrame(r->frame.time, r->frame.request);
            break;
        }
        case 1: {
            auto* r = static_cast<hostsdk::AsyncCancelRecord*>(parameter);
            if (auto* self = static_cast<AsyncVideo*>(r->context)) self->CancelFrame(r->time);
            break;
        }
        // For these two kinds the parameter is the AsyncVideo itself, not a record with a context
        // field.
        case 2:
        case 4:
            static_cast<AsyncVideo*>(parameter)->CancelAll();
            break;
        case 3: {
            auto* r = static_cast<hostsdk::FrameRecord*>(parameter);
            auto* self = static_cast<AsyncVideo*>(r->context);
            hostsdk::HostFrame frame = nullptr;
            result = self != nullptr ? self->CompleteFrame(r->time, &frame) : 3;
            // Written on failure too, so the host finds null there and not an old pointer.
            if (r->outFrame != nullptr) *r->outFrame = frame;
            break;
        }
        default:
            result = 3;
            break;
    }
    return result == kSuccess ? 0 : hostsdk::Result(result);
}

}  // namespace PRIM
