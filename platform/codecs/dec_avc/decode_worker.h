#pragma once
// libavcodec's H.264 decoder on a thread of its own: access units are queued
// and decoded there while the caller writes out the pictures already decoded,
// so decoding and the colour conversion of the caller overlap. Pictures come
// out in presentation order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/codecs/dec_avc/concealment_log.h"

namespace platform::codecs {

class DecodeWorker {
public:
    // Units queued beyond those the decoder's own threads hold: enough to keep
    // them busy while the caller converts a picture.
    static constexpr size_t kQueueLimit = 4;

    DecodeWorker() = default;
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Opens the decoder (as many threads as the machine has) and starts the
    // thread; false when either fails.
    bool Open();
    // The failed open failed for lack of memory: an allocation, or a thread the system had
    // no memory to start.
    bool LackedMemory() const { return lackedMemory_; }
    // Queues a copy of one access unit, waiting while the queue is full. A
    // unit after the end of the stream is ignored until a reset. False only
    // when the copy could not be made.
    bool Send(const uint8_t* bytes, uint32_t count);
    // Ends the stream: waits until every queued unit is decoded and the
    // decoder has given out everything it held. The pictures now ready.
    size_t Drain();
    // Drops the queued units and the ready pictures; the decoder starts afresh.
    void Reset();
    size_t ReadyCount();
    // The pixel format of the oldest ready picture; AV_PIX_FMT_NONE without one.
    int ReadyFormat();
    // The oldest ready picture (the caller frees it), or null. One the decoder found
    // damaged (slices it concealed) has FF_DECODE_ERROR_CONCEALMENT_ACTIVE in its
    // decode_error_flags.
    AVFrame* TakeReady();

private:
    void Run();
    // Decodes one unit (null: the end of the stream) outside the lock.
    void Decode(AVPacket* packet);
    // Moves every picture the decoder has finished to the ready list.
    size_t Receive();
    void DropReady();  // under the lock

    AVCodecContext* context_ = nullptr;
    // Outlives the context, whose threads may still log while it is freed.
    std::unique_ptr<ConcealmentLog> concealment_;
    int64_t mark_ = 0;  // the last unit's, on the decoder's thread only
    bool lackedMemory_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;  // queue, ready list or busy state changed
    std::deque<AVPacket*> queue_;      // null marks the end of the stream
    std::deque<AVFrame*> ready_;
    bool busy_ = false;  // the thread holds a unit outside the lock
    bool ended_ = false;
    bool quit_ = false;
};

}  // namespace platform::codecs
