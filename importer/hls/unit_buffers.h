#pragma once
// The buffers a stream manager fills with the unit it assembles, taken from the HLS
// source's pool. A buffer of a unit already sent comes back once the next node has
// copied the unit. Besides the unit under assembly, two buffers come back only as the
// manager goes on: the sample it holds until the next unit ends it, and the one the
// source keeps until the next sample comes. A take that found every buffer out among
// those would wait for ever: the pool grows instead, by a buffer each time, up to the
// largest segment a download brings (HTTP/MaxSegmentKB). A unit that outgrows its
// buffer grows that buffer (a 2160p key picture may take megabytes, the pool is
// FrontEnd/BufferCount x FrontEnd/BufferSize); the pool takes such storage back to
// FrontEnd/BufferSize as the buffer comes back, so idle buffers keep no picture's size.

#include <atomic>
#include <cstdint>

#include "toolkit/stream_buffer.h"

namespace DPIPEL {

class UnitBuffers {
public:
    // Buffers of `size` bytes; the pool grows by at most `most_bytes` in all.
    void SetUp(TK::StreamBufferPool_Impl::Handle pool, uint64_t size, uint64_t most_bytes);
    // A buffer for the unit under assembly: at once when one is free or none out can
    // come back before the manager goes on, else once a sent unit's buffer comes back.
    // False when the pool stopped.
    bool Take(TK::StreamBuffer_Impl::Handle& handle);
    // The unit was sent or dropped (a seek): its buffers come back as the next node takes
    // it.
    void UnitEnded() { held_ = 0; }
    // How many buffers the pool grew by.
    uint32_t Added() const { return added_; }

    // The buffers out that only the manager's progress gives back, besides the unit's own.
    static constexpr uint32_t kHeldBesideTheUnit = 2;

private:
    TK::StreamBufferPool_Impl::Handle pool_;
    uint64_t size_ = 0;
    uint32_t most_added_ = 0;
    std::atomic<uint32_t> held_{0};
    std::atomic<uint32_t> added_{0};
};

}  // namespace DPIPEL
