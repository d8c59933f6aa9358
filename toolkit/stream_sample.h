#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "toolkit/fsb_allocator.h"
#include "toolkit/refcount.h"
#include "toolkit/stream_buffer.h"

namespace TK {

// One slice of a stream buffer in a sample's chunk list; holds a reference on
// the buffer. Chunks come from their own block pool (200 per chunk).
class SampleChunk : public Links {
public:
    StreamBuffer_Impl::Handle buffer;
    uint32_t offset = 0;  // from the buffer's data start
    uint32_t length = 0;

    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);
};

// The chunk list, lengths and read cursor of a media sample, plus an extra
// record T of the sample's owner. Bytes are never copied into a sample: its
// chunks reference the stream buffers that hold them.
template <class T>
class StreamSampleData {
public:
    StreamSampleData() : cursor_(&chunks_), extra_{} {}
    ~StreamSampleData() { Destroy(); }
    StreamSampleData(const StreamSampleData&) = delete;
    StreamSampleData& operator=(const StreamSampleData&) = delete;

    // Appends a chunk that references the buffer (one more reference; none
    // for an empty handle) and adds length to both lengths.
    void AddChunk(const StreamBuffer_Impl::Handle& buffer, uint32_t offset, uint32_t length) {
        auto* chunk = new SampleChunk();
        chunk->buffer = buffer;
        chunk->offset = offset;
        chunk->length = length;
        chunk->Link(chunks_.Prev());
        total_ += length;
        remaining_ += length;
    }

    // Releases every chunk (and its buffer reference). Lengths, the start
    // flag and the cursor are left as they are; Reset prepares reuse.
    void Destroy() {
        while (chunks_.Next() != &chunks_) {
            auto* chunk = static_cast<SampleChunk*>(chunks_.Next());
            chunk->Unlink();
            delete chunk;
        }
        cursor_ = &chunks_;
    }
    void Reset() {
        Destroy();
        total_ = remaining_ = 0;
        start_ = 1;
        cursor_ = &chunks_;
        readOffset_ = 0;
    }

    // Copies up to n unread bytes out, moving the cursor on; returns the
    // count copied.
    uint32_t Read(void* destination, uint32_t n) {
        if (start_ && total_ == remaining_) {
            cursor_ = chunks_.Next();
            readOffset_ = 0;
            start_ = 0;
        }
        auto* out = static_cast<uint8_t*>(destination);
        uint32_t copied = 0;
        while (copied < n && remaining_ > 0 && cursor_ != &chunks_) {
            auto* chunk = static_cast<SampleChunk*>(cursor_);
            if (readOffset_ >= chunk->length) {
                cursor_ = cursor_->Next();
                readOffset_ = 0;
                continue;
            }
            const uint32_t take = std::min(n - copied, chunk->length - readOffset_);
            if (chunk->buffer) {
                std::memcpy(out + copied, chunk->buffer->Data() + chunk->offset + readOffset_,
                            take);
            } else {
                std::memset(out + copied, 0, take);
            }
            copied += take;
            readOffset_ += take;
            remaining_ -= take;
        }
        return copied;
    }

    uint32_t TotalLength() const { return total_; }
    uint32_t RemainingLength() const { return remaining_; }
    bool IsFresh() const { return start_ != 0; }
    // Chunk iteration: First() then Next(chunk) until null.
    SampleChunk* FirstChunk() const {
        return chunks_.Next() == &chunks_ ? nullptr : static_cast<SampleChunk*>(chunks_.Next());
    }
    SampleChunk* NextChunk(const SampleChunk* chunk) const {
        return chunk->Next() == &chunks_ ? nullptr : static_cast<SampleChunk*>(chunk->Next());
    }
    T& Extra() { return extra_; }
    const T& Extra() const { return extra_; }

private:
    Links chunks_;
    uint32_t total_ = 0;
    uint32_t remaining_ = 0;
    uint8_t start_ = 1;
    Links* cursor_;
    uint32_t readOffset_ = 0;
    T extra_;
};

// A counted sample on the heap (the T family: Lock and Unlock do nothing, as
// its users serialise themselves).
template <class T>
class StreamSample_Impl : public TRefCountObj, public StreamSampleData<T> {};

namespace detail {
// The process-wide pool of one pooled sample type; lives until the process
// ends.
template <class S, uint64_t N>
LockedFSBAllocator<S>& SamplePool() {
    alignas(LockedFSBAllocator<S>) static unsigned char storage[sizeof(LockedFSBAllocator<S>)];
    static auto* pool = new (storage) LockedFSBAllocator<S>(N);
    return *pool;
}
}  // namespace detail

// The same sample in a block of its pool; only its handle frees it.
template <class T>
class Alloc_StreamSample_Impl : public StreamSample_Impl<T> {
public:
    void DeleteThis() override {}
};

// Handle of a pooled sample; N is the pool's blocks per chunk.
template <class T, uint64_t N = 20>
class FacStreamSample {
public:
    using Sample = Alloc_StreamSample_Impl<T>;

    FacStreamSample() = default;
    FacStreamSample(const FacStreamSample& other) : sample_(other.sample_) {
        if (sample_) sample_->AddRef();
    }
    FacStreamSample& operator=(const FacStreamSample& other) {
        if (other.sample_ != sample_) {
            if (other.sample_) other.sample_->AddRef();
            Release();
            sample_ = other.sample_;
        }
        return *this;
    }
    ~FacStreamSample() { Release(); }

    // The held sample; an empty handle first gets a new empty one.
    Sample* Get() {
        if (sample_ == nullptr) {
            void* block = detail::SamplePool<Sample, N>().Allocate();
            sample_ = new (block) Sample();
            sample_->AddRef();
        }
        return sample_;
    }
    Sample* Peek() const { return sample_; }
    // Drops the reference; the last one destroys the sample in place (its
    // chunks go) and returns the block. The handle is emptied.
    void Release() {
        Sample* s = sample_;
        sample_ = nullptr;
        if (s && s->Release() == 0) {
            s->~Sample();
            detail::SamplePool<Sample, N>().Deallocate(s);
        }
    }
    explicit operator bool() const { return sample_ != nullptr; }

private:
    Sample* sample_ = nullptr;
};

// The pipeline's pooled sample: the count is interlocked, so a sample may be
// handed between threads freely.
template <class T>
class LockedAlloc_StreamSample_Impl : public StreamSampleData<T>, public TAtomicRefCountObj {
public:
    void DeleteThis() override {}

    // A new empty sample from the pool, with one reference.
    template <uint64_t N = 400>
    static LockedAlloc_StreamSample_Impl* Allocate() {
        void* block = detail::SamplePool<LockedAlloc_StreamSample_Impl, N>().Allocate();
        auto* s = new (block) LockedAlloc_StreamSample_Impl();
        s->AddRef();
        return s;
    }
    template <uint64_t N = 400>
    static void Free(LockedAlloc_StreamSample_Impl* sample) {
        sample->~LockedAlloc_StreamSample_Impl();
        detail::SamplePool<LockedAlloc_StreamSample_Impl, N>().Deallocate(sample);
    }
};

template <class T, uint64_t N = 400>
class LockedFacStreamSample {
public:
    using Sample = LockedAlloc_StreamSample_Impl<T>;

    LockedFacStreamSample() = default;
    // CopyConstruct: shares the sample.
    LockedFacStreamSample(const LockedFacStreamSample& other) : sample_(other.sample_) {
        if (sample_) sample_->AddRef();
    }
    LockedFacStreamSample(LockedFacStreamSample&& other) noexcept : sample_(other.sample_) {
        other.sample_ = nullptr;
    }
    LockedFacStreamSample& operator=(const LockedFacStreamSample& other) {
        Assign(other);
        return *this;
    }
    LockedFacStreamSample& operator=(LockedFacStreamSample&& other) noexcept {
        if (this != &other) {
            Release();
            sample_ = other.sample_;
            other.sample_ = nullptr;
        }
        return *this;
    }
    ~LockedFacStreamSample() { Release(); }

    void Assign(const LockedFacStreamSample& other) {
        if (other.sample_ == sample_) return;
        if (other.sample_) other.sample_->AddRef();
        Release();
        sample_ = other.sample_;
    }
    // Never null: an empty handle first gets a new empty sample.
    Sample* Get() {
        if (sample_ == nullptr) sample_ = Sample::template Allocate<N>();
        return sample_;
    }
    Sample* Peek() const { return sample_; }
    void Release() {
        Sample* s = sample_;
        sample_ = nullptr;
        if (s && s->Release() == 0) Sample::template Free<N>(s);
    }
    // Hands the handle's reference to the caller (a sample travelling in a
    // message), and takes such a reference back.
    Sample* Detach() {
        Sample* s = sample_;
        sample_ = nullptr;
        return s;
    }
    static LockedFacStreamSample Adopt(Sample* sample) {
        LockedFacStreamSample handle;
        handle.sample_ = sample;
        return handle;
    }
    explicit operator bool() const { return sample_ != nullptr; }

private:
    Sample* sample_ = nullptr;
};

}  // namespace TK
