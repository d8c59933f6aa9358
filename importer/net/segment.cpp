#include "importer/net/segment.h"

#include <cstring>
#include <mutex>

#include "importer/net/segment_container.h"

namespace HLS {

namespace {

std::atomic<TK::StreamBufferPool_Impl*> consolidation_pool{nullptr};
std::atomic<std::uint64_t> gathered_bytes{0};

// Lets go of a gathered buffer. When nothing else holds it and it goes back to a pool,
// it goes back as the pool made it, one block: the pool keeps an idle buffer's storage
// and hands its idle buffers out in turn, so a buffer that kept a segment's bytes would
// keep them long after the segment was freed, and an import would hold about every
// segment it read. The caches fill idle buffers up to their size, so none is left empty.
void LetGo(TK::StreamBuffer_Impl::Handle& buffer) {
    if (buffer && buffer->GetRefCount() == 1 && buffer->Catcher() != nullptr &&
        buffer->Capacity() != kPoolBlockSize && !buffer->Allocate(kPoolBlockSize, 1, 0)) {
        buffer->Allocate(0, 0, 0);
    }
    buffer = nullptr;
}

}  // namespace

void SetConsolidationPool(TK::StreamBufferPool_Impl* pool) {
    consolidation_pool = pool;
}

TK::StreamBufferPool_Impl* ConsolidationPool() {
    return consolidation_pool.load();
}

Segment_Impl::~Segment_Impl() {
    // The sample first: its chunk is the buffer's other reference.
    sample.Release();
    LetGo(data_buffer);
}

void Segment_Impl::AddChunk(SegmentSample& sample, const TK::StreamBuffer_Impl::Handle& buffer,
                            std::uint32_t n) {
    sample.Get()->AddChunk(buffer, 0, n);
}

std::uint32_t Segment_Impl::ByteCount() const {
    const auto* s = sample.Peek();
    return s != nullptr ? s->TotalLength() : 0;
}

std::uint64_t Segment_Impl::GatheredBytes() {
    return gathered_bytes.load(std::memory_order_relaxed);
}

std::int32_t Segment_Impl::Consolidate() {
    const std::uint32_t total = ByteCount();
    if (auto* s = sample.Peek()) {
        // Bytes that came whole in one buffer (a download grown to its answer) already
        // hold every byte in order: they are kept as they are, not copied, unless the
        // buffer's room past them (an answer of no announced length, grown by doubling)
        // would stay held with the segment.
        TK::SampleChunk* first = s->FirstChunk();
        if (first != nullptr && s->NextChunk(first) == nullptr && first->buffer &&
            first->offset == 0 && first->length == total &&
            first->buffer->Data() + total == first->buffer->WritePosition() &&
            first->buffer->Capacity() - total <= total / 8 + kPoolBlockSize) {
            TK::StreamBuffer_Impl::Handle whole = first->buffer;
            LetGo(data_buffer);
            data_buffer = whole;
            return kSegmentLoaded;
        }
    }
    TK::StreamBufferPool_Impl* pool = ConsolidationPool();
    TK::StreamBuffer_Impl::Handle gathered;
    if (pool == nullptr || !pool->GetBuffer(gathered)) return kSegmentFailed;
    // Emptied, then sized to exactly the bytes held.
    if (!gathered->Allocate(0, 0, 0) || (total != 0 && !gathered->Allocate(total, 1, 0)))
        return kSegmentFailed;
    gathered->ResetPositions();
    if (auto* s = sample.Peek()) {
        for (auto* chunk = s->FirstChunk(); chunk != nullptr; chunk = s->NextChunk(chunk)) {
            if (chunk->buffer && chunk->length != 0) {
                std::memcpy(gathered->WritePosition(), chunk->buffer->Data() + chunk->offset,
                            chunk->length);
                gathered_bytes.fetch_add(chunk->length, std::memory_order_relaxed);
            } else if (chunk->length != 0)
                std::memset(gathered->WritePosition(), 0, chunk->length);
            gathered->Commit(chunk->length);
        }
        // The transfer buffers go back to their pools.
        s->Reset();
    }
    sample.Get()->AddChunk(gathered, 0, total);
    LetGo(data_buffer);
    data_buffer = gathered;
    return kSegmentLoaded;
}

void Segment_Impl::Clear() {
    if (owner != nullptr) owner->Lock();
    sample.Release();
    LetGo(data_buffer);
    if (owner != nullptr) owner->Unlock();
}

void Segment_Impl::SetURI(std::string_view text) {
    uri = MakeURI(text);
}

}  // namespace HLS
