#pragma once
// A message-queue thread whose idle wait each idle step may change: a stream
// manager waits 10 ms while it streams, longer while it is ahead of real time, and
// for messages only while paused or finished. It also carries out the playback
// requests every stream manager takes alike: pause, resume and rate.

#include <atomic>
#include <cstdint>

#include "importer/base/counted_bytes.h"
#include "importer/hls/stream_manager.h"
#include "toolkit/message_queue.h"

namespace HLS {

class StreamThread : public TK::MessageQueueThread {
public:
    StreamThread() : TK::MessageQueueThread(kWaitForever) {}

    // The wait after the next idle step that allows one (kWaitForever: messages only).
    void SetIdleTimeout(std::uint32_t ms) { idle_timeout_.store(ms, std::memory_order_relaxed); }
    std::uint32_t IdleTimeout() const { return idle_timeout_.load(std::memory_order_relaxed); }

    // The playback requests, carried out on the thread.
    void PostPause() { Post(MSG_STREAM_PAUSE, 0, 0); }
    void PostResume() { Post(MSG_STREAM_RESUME, 0, 0); }
    void PostRate(double rate) { Post(MSG_STREAM_RATE, DoubleBits(rate), 0); }

protected:
    std::int32_t Run(void* argument) override;

    // Pause, resume and rate on the thread; false for any other message. The first
    // resume hands the decoder configuration (config_, config_message_) on.
    bool HandlePlayback(std::int32_t type, std::uint64_t p1);
    virtual void DeliverConfiguration(std::int32_t message, DPIPEL::CountedBytes* config) = 0;

    DPIPEL::CountedBytes* config_ = nullptr;  // the deriving manager releases it
    std::int32_t config_message_ = MSG_STREAM_VIDEO_CONFIG;
    bool config_sent_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<bool> pacing_{false};  // the pacing clock has its starting point
    std::atomic<double> rate_{1.0};

private:
    std::atomic<std::uint32_t> idle_timeout_{kWaitForever};
};

}  // namespace HLS
