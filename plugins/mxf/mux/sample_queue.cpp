/*
 * Copies timed samples into chains of pooled buffers and gives their bytes back in arrival order.
 * A sample enters whole or not at all, and its consumed count records how far reading has got.
 * Removal by sample, by byte count or by clearing goes through one step that returns the buffers
 * to their pool.
 */
#include "plugins/mxf/mux/sample_queue.h"

#include <algorithm>

namespace MXFMux {

std::vector<uint8_t> QueuedSample::Bytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(byteCount);
    for (const auto& buffer : chain)
        bytes.insert(bytes.end(), buffer->GetData(), buffer->GetData() + buffer->GetLength());
    return bytes;
}

bool SampleQueue::Push(int64_t start, int64_t end, const void* data, uint64_t length,
                       MXF::BufferPool_Impl* pool) {
    if (pool == nullptr || (data == nullptr && length > 0)) return false;
    QueuedSample sample;
    sample.start = start;
    sample.duration = end - start;
    sample.byteCount = length;
    sample.pool = pool;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t left = length;
    while (left > 0) {
        MXF::Ptr<MXF::Buffer_Impl> buffer = pool->GetBuffer();
        // A buffer with no capacity would take nothing and left would never shrink, so it counts
        // as a failure.
        if (!buffer || buffer->Capacity() == 0) {
            Recycle(sample);
            return false;
        }
        const uint32_t taken =
            buffer->Append(bytes, static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)));
        bytes += taken;
        left -= taken;
        sample.chain.push_back(std::move(buffer));
    }
    entries_.PushBack(std::move(sample));
    return true;
}

void SampleQueue::Recycle(QueuedSample& sample) {
    // The buffers are returned while the chain still holds them; clearing first would leave
    // nothing to return.
    for (auto& buffer : sample.chain) sample.pool->ReturnBuffer(buffer.Get());
    sample.chain.clear();
}

void SampleQueue::PopFront() {
    if (entries_.Empty()) return;
    Recycle(entries_.Front());
    entries_.PopFront();
}

uint64_t SampleQueue::QueuedBytes() const {
    uint64_t bytes = 0;
    for (const QueuedSample& sample : entries_) bytes += sample.byteCount - sample.consumed;
    return bytes;
}

// With samples of 10 and 6 bytes and a count of 12, the first pass takes 10 and pops, the second
// takes 2 and leaves consumed at 2. The result is shorter than count when the queue runs dry.
std::vector<uint8_t> SampleQueue::TakeBytes(uint64_t count) {
    std::vector<uint8_t> taken;
    while (taken.size() < count && !entries_.Empty()) {
        QueuedSample& front = entries_.Front();
        const std::vector<uint8_t> bytes = front.Bytes();
        const uint64_t left = bytes.size() - std::min<uint64_t>(front.consumed, bytes.size());
        const uint64_t n = std::min<uint64_t>(left, count - taken.size());
        taken.insert(taken.end(), bytes.begin() + static_cast<std::ptrdiff_t>(front.consumed),
                     bytes.begin() + static_cast<std::ptrdiff_t>(front.consumed + n));
        front.consumed += n;
        // An empty sample is also dropped here, so it cannot stall the loop.
        if (front.consumed >= bytes.size()) PopFront();
    }
    return taken;
}

void SampleQueue::Clear() {
    while (!entries_.Empty()) PopFront();
}

void FillPool(MXF::BufferPool_Impl* pool, size_t count) {
    if (pool == nullptr) return;
    // Buffers are held until enough are out, since one returned at once could be handed out again.
    std::vector<MXF::Ptr<MXF::Buffer_Impl>> taken;
    while (pool->FreeCount() + taken.size() < count) taken.push_back(pool->GetBuffer());
    for (auto& buffer : taken) pool->ReturnBuffer(buffer.Get());
}

}  // namespace MXFMux
