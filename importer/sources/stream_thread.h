#pragma once
// A message-queue thread whose idle wait each idle step may change: a stream
// manager waits 10 ms while it streams, longer while it is ahead of real time, and
// for messages only while paused or finished.

#include <atomic>
#include <cstdint>

#include "toolkit/message_queue.h"

namespace HLS {

class StreamThread : public TK::MessageQueueThread {
public:
    StreamThread() : TK::MessageQueueThread(kWaitForever) {}

    // The wait after the next idle step that allows one (kWaitForever: messages only).
    void SetIdleTimeout(std::uint32_t ms) { idle_timeout_.store(ms, std::memory_order_relaxed); }
    std::uint32_t IdleTimeout() const { return idle_timeout_.load(std::memory_order_relaxed); }

protected:
    std::int32_t Run(void* argument) override;

private:
    std::atomic<std::uint32_t> idle_timeout_{kWaitForever};
};

}  // namespace HLS
