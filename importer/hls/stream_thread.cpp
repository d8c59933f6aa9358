/*
 * Runs a stream manager's thread: waiting messages are dispatched first, and an idle step runs
 * only when the queue has none. Pause, resume and rate arrive through the same queue, so they
 * change the shared playback state on this thread.
 */
#include "importer/hls/stream_thread.h"

#include <cmath>
#include <utility>

namespace HLS {

// The loop of TK::MessageQueueThread, reading the idle wait afresh after every idle step.
std::int32_t StreamThread::Run(void*) {
    OnThreadStart();
    TK::MessageRecord record;
    for (;;) {
        if (!PeekMessage(record, true)) {
            // False asks for another step without a wait; the queue is still checked in between.
            if (!IdleStep()) continue;
            if (!Signal().Wait(IdleTimeout())) {
                if (OnTimeout()) continue;
                break;
            }
            // A wake-up may leave no message to take; the loop then starts over.
            if (!TakeFront(record)) continue;
        }
        Dispatch(record);
        if (record.type == TK::MSG_QUIT) break;
    }
    OnThreadStop();
    return 0;
}

bool StreamThread::HandlePlayback(std::int32_t type, std::uint64_t p1) {
    switch (type) {
        case MSG_STREAM_PAUSE:
            paused_ = true;
            return true;
        case MSG_STREAM_RESUME:
            // A missing or empty configuration leaves config_sent_ false, so a later resume can
            // still deliver it.
            if (!config_sent_ && config_ != nullptr && config_->length > 0) {
                config_sent_ = true;
                DeliverConfiguration(config_message_, std::exchange(config_, nullptr));
            }
            paused_ = false;
            // The pacing clock must take a new starting point, or the paused time would count as
            // elapsed.
            pacing_ = false;
            return true;
        case MSG_STREAM_RATE: {
            // A new rate restarts the pacing clock; NaN never equals itself.
            const double rate = BitsDouble(p1);
            const double current = rate_.load();
            if (rate != current || std::isnan(rate) || std::isnan(current)) {
                pacing_ = false;
                rate_.exchange(rate);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace HLS
