#pragma once
// The buffers a stream manager fills with the unit it assembles, taken from the HLS
// source's pool. A buffer of a unit already sent comes back once the next node has
// copied the unit; the buffers of the unit still being assembled come back only after it
// is sent. A unit larger than the whole pool (a key picture of a large frame: a 2160p one
// may take megabytes, the pool is FrontEnd/BufferCount x FrontEnd/BufferSize) would wait
// for ever for a buffer only it holds: the pool grows instead, by a buffer each time the
// unit holds every one, up to the largest segment a download brings (HTTP/MaxSegmentKB).

#include <atomic>
#include <cstdint>

#include "toolkit/stream_buffer.h"

namespace DPIPEL {

class UnitBuffers {
public:
    // Buffers of `size` bytes; the pool grows by at most `most_bytes` in all.
    void SetUp(TK::StreamBufferPool_Impl::Handle pool, uint64_t size, uint64_t most_bytes);
    // A buffer for the unit under assembly: at once when one is free or the unit holds
    // every buffer, else once a sent unit's buffer comes back. False when the pool stopped.
    bool Take(TK::StreamBuffer_Impl::Handle& handle);
    // The unit was sent or dropped (a seek): its buffers come back as the next node takes
    // it.
    void UnitEnded() { held_ = 0; }
    // How many buffers the pool grew by.
    uint32_t Added() const { return added_; }

private:
    TK::StreamBufferPool_Impl::Handle pool_;
    uint64_t size_ = 0;
    uint32_t most_added_ = 0;
    std::atomic<uint32_t> held_{0};
    std::atomic<uint32_t> added_{0};
};

}  // namespace DPIPEL
