#pragma once
// The owner side of a stream manager for tests: takes every message on the sending
// thread, as the HLS source node takes the sample messages, hands out stream buffers
// of a chosen size, and keeps what arrived in order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "importer/hls/stream_manager.h"
#include "toolkit/message_queue.h"

namespace streamtest {

struct Event {
    std::int32_t type = 0;
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::vector<std::uint8_t> bytes;  // sample or configuration bytes
    bool end = false;                 // the all-zero sample
    std::uint32_t result = 0;         // segment errors
    std::u16string message, detail;
};

class Collector : public TK::MessageQueue {
public:
    // Buffers of `buffer_size` bytes; 0 supplies none.
    explicit Collector(std::uint64_t buffer_size = 4096) : buffer_size_(buffer_size) {}

    bool InterceptMessage(bool, std::int32_t type, std::uint64_t p1, std::uint64_t,
                          std::uint32_t* result) override {
        Event event;
        event.type = type;
        switch (type) {
            case HLS::MSG_STREAM_NEED_BUFFER: {
                auto* handle = reinterpret_cast<TK::StreamBuffer_Impl::Handle*>(p1);
                std::lock_guard<std::mutex> hold(lock_);
                if (buffer_size_ > 0 && buffers_ < most_buffers_) {
                    *handle = TK::StreamBuffer_Impl::Construct();
                    (*handle)->Allocate(buffer_size_, 16, 0);
                }
                ++buffers_;
                break;
            }
            case HLS::MSG_STREAM_SAMPLE: {
                const auto* record = reinterpret_cast<const HLS::StreamSampleRecord*>(p1);
                event.end = record->IsEndOfStream();
                event.start = record->start;
                event.duration = record->duration;
                if (record->buffer) {
                    event.bytes.assign(record->buffer->Data(), record->buffer->WritePosition());
                }
                Add(std::move(event));
                break;
            }
            case HLS::MSG_STREAM_VIDEO_CONFIG:
            case HLS::MSG_STREAM_AUDIO_CONFIG: {
                auto* block = reinterpret_cast<DPIPEL::CountedBytes*>(p1);
                event.bytes.assign(block->bytes, block->bytes + block->length);
                DPIPEL::CountedBytes::Release(block);
                Add(std::move(event));
                break;
            }
            case HLS::MSG_STREAM_SEGMENT_ERROR: {
                auto* record = reinterpret_cast<HLS::StreamSegmentError*>(p1);
                event.result = record->result;
                event.message = record->message;
                event.detail = record->detail;
                record->Release();
                Add(std::move(event));
                break;
            }
            default:
                Add(std::move(event));
                break;
        }
        if (result) *result = 0x20000000u;
        return true;
    }

    // Hands out no buffer after the first `count`, as the source node's pool once stopped.
    void GiveAtMost(int count) {
        std::lock_guard<std::mutex> hold(lock_);
        most_buffers_ = count;
    }

    // Waits (at most a minute) until `count` end-of-stream samples have arrived.
    bool WaitForEnd(int count = 1) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return ends_ >= count; });
    }
    // Waits (at most a minute) until `count` events of the type have arrived.
    bool WaitFor(std::int32_t type, std::size_t count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
            std::size_t n = 0;
            for (const Event& e : events_) n += e.type == type ? 1 : 0;
            return n >= count;
        });
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    // The samples (not the end) of the events from `from` on.
    std::vector<Event> Samples(std::size_t from = 0) {
        std::vector<Event> samples;
        const auto events = Events();
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].type == HLS::MSG_STREAM_SAMPLE && !events[i].end) {
                samples.push_back(events[i]);
            }
        }
        return samples;
    }
    int Count(std::int32_t type) {
        int n = 0;
        for (const Event& e : Events()) n += e.type == type ? 1 : 0;
        return n;
    }
    int Ends() {
        std::lock_guard<std::mutex> hold(lock_);
        return ends_;
    }
    int Buffers() {
        std::lock_guard<std::mutex> hold(lock_);
        return buffers_;
    }

private:
    void Add(Event event) {
        std::lock_guard<std::mutex> hold(lock_);
        if (event.type == HLS::MSG_STREAM_SAMPLE && event.end) ++ends_;
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::uint64_t buffer_size_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    int ends_ = 0;
    int buffers_ = 0;
    int most_buffers_ = std::numeric_limits<int>::max();
};

}  // namespace streamtest
