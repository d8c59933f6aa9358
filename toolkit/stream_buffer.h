#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "toolkit/refcount.h"
#include "toolkit/tk_event.h"

namespace TK {

// Intrusive list links. An unlinked object points to itself both ways; a list
// is a head object whose next is the first element and prev the last.
class Links {
public:
    Links() : next_(this), prev_(this) {}
    Links(const Links&) : next_(this), prev_(this) {}
    Links& operator=(const Links&) { return *this; }
    virtual ~Links() = default;

    // Places this object between node and the node that followed it.
    virtual void Link(Links* node);
    // Joins the two neighbours, self-links, returns the former prev.
    virtual Links* Unlink();

    Links* Next() const { return next_; }
    Links* Prev() const { return prev_; }
    bool IsLinked() const { return next_ != this; }

private:
    Links* next_;
    Links* prev_;
};

class StreamBuffer_Impl;

// Where a buffer goes when its last reference is released.
class IStreamBufferCatcher {
public:
    virtual void Return(StreamBuffer_Impl* buffer) = 0;

protected:
    ~IStreamBufferCatcher() = default;
};

// A counted data buffer with aligned storage and headroom. Its last release
// returns it to its pool (its catcher) instead of freeing it.
class StreamBuffer_Impl : public CRefCountObj, public Links {
public:
    using Handle = Ptr<StreamBuffer_Impl>;

    StreamBuffer_Impl() = default;
    ~StreamBuffer_Impl() override;
    StreamBuffer_Impl(const StreamBuffer_Impl&) = delete;
    StreamBuffer_Impl& operator=(const StreamBuffer_Impl&) = delete;

    int32_t Release() override;

    // An empty buffer (no storage, alignment 1) with one reference.
    static Handle Construct();
    // Replaces the storage by size + alignment + headroom bytes with the data
    // start after the headroom, rounded up to the alignment (0 counts as 1),
    // keeping up to size bytes of the old data. All three 0 frees the
    // storage. False (buffer unchanged) when the memory cannot be had.
    bool Allocate(uint64_t size, uint32_t alignment, uint64_t headroom);
    // Makes the handle's buffer hold at least bytes, keeping its data,
    // alignment and headroom; an empty handle gets a new buffer. On failure
    // the buffer is released and the handle emptied.
    static bool Reserve(Handle& handle, uint64_t bytes);
    // The bytes Allocate and Reserve have copied from old storage to new, in all buffers
    // of the process: what growing buffers cost.
    static uint64_t MovedBytes();

    uint8_t* Data() const { return dataStart_; }
    uint8_t* End() const { return dataEnd_; }
    uint8_t* WritePosition() const { return write_; }
    uint8_t* ReadPosition() const { return read_; }
    void SetWritePosition(uint8_t* p) { write_ = p; }
    void SetReadPosition(uint8_t* p) { read_ = p; }
    // Advances the write position after the caller has copied n bytes there.
    void Commit(uint64_t n) { write_ += n; }
    uint64_t Capacity() const { return static_cast<uint64_t>(dataEnd_ - dataStart_); }
    uint64_t Length() const { return static_cast<uint64_t>(write_ - dataStart_); }
    uint64_t Space() const { return static_cast<uint64_t>(dataEnd_ - write_); }
    uint32_t Alignment() const { return alignment_; }
    uint64_t Headroom() const { return headroom_; }
    uint8_t* Storage() const { return raw_; }

    IStreamBufferCatcher* Catcher() const { return catcher_; }
    void SetCatcher(IStreamBufferCatcher* catcher) { catcher_ = catcher; }
    // Read and write positions back to the data start.
    void ResetPositions() { read_ = write_ = dataStart_; }

private:
    uint64_t requestedSize_ = 0;
    uint32_t alignment_ = 1;
    uint64_t headroom_ = 0;
    uint64_t allocatedSize_ = 0;
    uint64_t allocatedHeadroom_ = 0;
    uint8_t* raw_ = nullptr;
    uint8_t* dataStart_ = nullptr;
    uint8_t* dataEnd_ = nullptr;
    uint8_t* write_ = nullptr;
    uint8_t* read_ = nullptr;
    IStreamBufferCatcher* catcher_ = nullptr;
};

// A pool of stream buffers counted by a semaphore: a take blocks until a
// buffer is free or the pool is stopped; the pool can grow by itself. Every
// buffer taken holds a reference on the pool until it comes back, so a pool
// lives as long as any of its buffers is in use.
class StreamBufferPool_Impl : public CObjLocalLock, public IStreamBufferCatcher {
public:
    using Handle = Ptr<StreamBufferPool_Impl>;

    StreamBufferPool_Impl() = default;
    ~StreamBufferPool_Impl() override;

    // A new empty running pool without growth, with one reference.
    static void Create(Handle& handle);
    static Handle Create();

    // Creates count buffers of (size, alignment, headroom) and puts each in
    // the pool; false at the first allocation that fails (the buffers made
    // before stay).
    bool AddBuffers(uint32_t count, uint64_t size, uint32_t alignment, uint64_t headroom);
    // Waits without limit for a free buffer; the handle's previous buffer is
    // released and the taken one held. False, handle untouched, when the pool
    // is stopped. Buffers come out in the order they were returned.
    bool GetBuffer(StreamBuffer_Impl::Handle& handle);
    // Stopped for good: every waiter and every later take returns false.
    void Stop();
    // After every take: when the free count is below threshold, count more
    // buffers are added; a failed addition switches growth off.
    void SetGrowth(uint32_t threshold, uint32_t count, uint32_t size, uint32_t alignment,
                   uint32_t headroom);

    // The last release of a taken buffer: back on the free list, and the
    // pool reference the buffer held while out is dropped.
    void Return(StreamBuffer_Impl* buffer) override;

    // A buffer that comes back with more than `bytes` of storage (a taker grew it for a
    // large unit) goes back to the free list with `bytes`, its alignment and headroom
    // kept: idle buffers then hold what the pool was made with, not the largest unit each
    // ever carried. 0 (the default) keeps whatever storage a buffer comes back with.
    void SetMostStorage(uint64_t bytes);

    uint64_t FreeCount();
    uint32_t Total();
    bool IsStopped();

private:
    void Grow();
    void PutFree(StreamBuffer_Impl* buffer);

    Links free_;
    uint64_t freeCount_ = 0;
    uint32_t waiters_ = 0;
    bool stopped_ = false;
    Semaphore semaphore_;
    uint32_t growThreshold_ = 0;
    uint32_t growCount_ = 0;
    uint32_t growSize_ = 0;
    uint32_t growAlignment_ = 0;
    uint32_t growHeadroom_ = 0;
    uint32_t total_ = 0;
    std::atomic<uint64_t> mostStorage_{0};
};

}  // namespace TK
