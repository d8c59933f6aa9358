#pragma once

#include <cstdint>
#include <vector>

#include "formats/mxf/buffer.h"
#include "toolkit/fsb_list.h"

namespace MXFMux {

// One queued sample: its time span (100 ns units) and its bytes, copied into
// a chain of buffers of one pool.
struct QueuedSample {
    int64_t start = 0;
    int64_t duration = 0;
    uint64_t byteCount = 0;
    uint64_t consumed = 0;  // bytes already taken from the front (TakeBytes)
    // The pool the chain came from; kept alive by the buffers that are out.
    MXF::BufferPool_Impl* pool = nullptr;
    std::vector<MXF::Ptr<MXF::Buffer_Impl>> chain;

    // The bytes, gathered in order.
    std::vector<uint8_t> Bytes() const;
};

// A first-in first-out list of samples of one track. Its entries come from
// a block allocator that grows 20 entries at a time; the buffers go back to
// their pool when a sample leaves the queue.
class SampleQueue {
public:
    static constexpr uint64_t kEntriesPerBlock = 20;

    SampleQueue() : entries_(kEntriesPerBlock) {}
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;
    ~SampleQueue() { Clear(); }

    // Copies the bytes into buffers of the pool; false when no buffer could
    // be had (nothing is queued then).
    bool Push(int64_t start, int64_t end, const void* data, uint64_t length,
              MXF::BufferPool_Impl* pool);
    bool Empty() const { return entries_.Empty(); }
    size_t Size() const { return entries_.Size(); }
    QueuedSample& Front() { return entries_.Front(); }
    // Visits the samples from the front until visit returns false.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (const QueuedSample& sample : entries_)
            if (!visit(sample)) return;
    }
    // Removes the first sample; its buffers return to their pool.
    void PopFront();
    // The bytes queued and not yet taken.
    uint64_t QueuedBytes() const;
    // Takes up to count bytes from the front, across samples: those used up
    // leave the queue, a sample taken in part keeps its remainder.
    std::vector<uint8_t> TakeBytes(uint64_t count);
    void Clear();

private:
    static void Recycle(QueuedSample& sample);

    TK::FSBList<QueuedSample> entries_;
};

// Makes sure a pool holds at least count free buffers.
void FillPool(MXF::BufferPool_Impl* pool, size_t count);

}  // namespace MXFMux
