/*
 * Runs a message loop that drains the queue first, does idle work only when it is empty, then
 * sleeps until a signal or the current idle timeout.
 */
#include "importer/sources/stream_thread.h"

namespace HLS {

// The loop of TK::MessageQueueThread, reading the idle wait afresh after every idle step.
std::int32_t StreamThread::Run(void*) {
    OnThreadStart();
    TK::MessageRecord record;
    for (;;) {
        if (!PeekMessage(record, true)) {
            if (!OnIdle()) continue;
            if (!Signal().Wait(IdleTimeout())) {
                if (OnTimeout()) continue;
                break;
            }
            if (!TakeFront(record)) continue;
        }
        std::uint32_t result = 0x20000000u;
        HandleMessage(result, record.type, record.p1, record.p2);
        // The result is stored before the event is set, so a sender woken by it reads the finished
        // value.
        if (record.result) *record.result = result;
        if (record.completion) record.completion->event.Set();
        if (record.type == TK::MSG_QUIT) break;
    }
    OnThreadStop();
    return 0;
}

}  // namespace HLS
