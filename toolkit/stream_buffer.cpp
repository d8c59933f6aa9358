/*
 * Gives out data buffers from a blocking pool and takes them back when their last reference goes.
 * A free buffer has count 0 and sits on the list, with the semaphore released once for it;
 * GetBuffer waits on the semaphore, unlinks the oldest buffer and adds a reference to the pool.
 * The buffer's last Release calls Return, which relinks it and drops that reference. Pool methods
 * call each other with the lock held, so the lock must be re-entrant.
 */
#include "toolkit/stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "toolkit/memory_shortage.h"

namespace TK {

namespace {

std::atomic<uint64_t> moved_bytes{0};

}  // namespace

// --- Links ---

void Links::Link(Links* node) {
    // Read first, since node->next_ is overwritten below. This object must be unlinked, or its old
    // neighbours would still point to it.
    Links* after = node->next_;
    prev_ = node;
    next_ = after;
    node->next_ = this;
    after->prev_ = this;
}

Links* Links::Unlink() {
    Links* before = prev_;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = prev_ = this;
    return before;
}

// --- StreamBuffer_Impl ---

StreamBuffer_Impl::~StreamBuffer_Impl() {
    delete[] raw_;
}

int32_t StreamBuffer_Impl::Release() {
    const int32_t n = DecrementCount();
    if (n == 0) {
        if (catcher_ != nullptr) {
            // After Return another thread may already hold this buffer, or the pool may have
            // deleted it, so only the local n is used from here.
            catcher_->Return(this);
        } else {
            delete this;
        }
    }
    return n;
}

StreamBuffer_Impl::Handle StreamBuffer_Impl::Construct() {
    return Handle(new StreamBuffer_Impl());
}

bool StreamBuffer_Impl::Allocate(uint64_t size, uint32_t alignment, uint64_t headroom) {
    if (size == 0 && alignment == 0 && headroom == 0) {
        delete[] raw_;
        raw_ = dataStart_ = dataEnd_ = write_ = read_ = nullptr;
        requestedSize_ = allocatedSize_ = allocatedHeadroom_ = headroom_ = 0;
        alignment_ = 1;
        return true;
    }
    if (alignment == 0) alignment = 1;
    // Rounding up skips at most alignment - 1 bytes, which the alignment term covers. With the
    // block at address 1000, headroom 20 and alignment 16, the start moves from 1020 to 1024.
    const uint64_t bytes = size + alignment + headroom;
    uint8_t* block = new (std::nothrow) uint8_t[bytes];
    if (block == nullptr) {
        NoteMemoryShortage();
        return false;
    }
    // A smaller size cuts the data: 300 bytes written and a size of 100 keep 100.
    const uint64_t kept = std::min<uint64_t>(raw_ ? Length() : 0, size);
    auto start = reinterpret_cast<uintptr_t>(block) + headroom;
    // Any alignment, not only powers of two.
    start = (start + alignment - 1) / alignment * alignment;
    uint8_t* data = reinterpret_cast<uint8_t*>(start);
    if (raw_ != nullptr && kept > 0) {
        std::memcpy(data, dataStart_, kept);
        moved_bytes.fetch_add(kept, std::memory_order_relaxed);
    }
    delete[] raw_;
    raw_ = block;
    requestedSize_ = size;
    alignment_ = alignment;
    headroom_ = headroom;
    allocatedSize_ = size;
    allocatedHeadroom_ = headroom;
    dataStart_ = data;
    dataEnd_ = data + size;
    read_ = data;
    write_ = data + kept;
    return true;
}

bool StreamBuffer_Impl::Reserve(Handle& handle, uint64_t bytes) {
    if (!handle) handle = Construct();
    if (handle->raw_ != nullptr && handle->Capacity() >= bytes) return true;
    // Grows in place to exactly the bytes asked for, so pointers into the old storage become
    // invalid for every holder of the buffer.
    if (!handle->Allocate(bytes, handle->alignment_, handle->headroom_)) {
        handle.Destroy();
        return false;
    }
    return true;
}

uint64_t StreamBuffer_Impl::MovedBytes() {
    return moved_bytes.load(std::memory_order_relaxed);
}

// --- StreamBufferPool_Impl ---

StreamBufferPool_Impl::~StreamBufferPool_Impl() {
    // Taken buffers keep the pool alive, so only free ones are left here. Their count is 0, so
    // they are deleted directly rather than released.
    while (free_.Next() != &free_) {
        auto* buffer = static_cast<StreamBuffer_Impl*>(free_.Next());
        if (buffer->Catcher() == this) buffer->SetCatcher(nullptr);
        buffer->Unlink();
        delete buffer;
    }
}

void StreamBufferPool_Impl::Create(Handle& handle) {
    handle = Create();
}

StreamBufferPool_Impl::Handle StreamBufferPool_Impl::Create() {
    return Handle(new StreamBufferPool_Impl());
}

bool StreamBufferPool_Impl::AddBuffers(uint32_t count, uint64_t size, uint32_t alignment,
                                       uint64_t headroom) {
    for (uint32_t i = 0; i < count; ++i) {
        auto* buffer = new (std::nothrow) StreamBuffer_Impl();
        if (buffer == nullptr) return false;
        if (!buffer->Allocate(size, alignment == 0 ? 1 : alignment, headroom)) {
            delete buffer;
            return false;
        }
        Lock();
        ++total_;
        Unlock();
        buffer->SetCatcher(this);
        PutFree(buffer);
    }
    return true;
}

void StreamBufferPool_Impl::PutFree(StreamBuffer_Impl* buffer) {
    buffer->ResetPositions();
    Lock();
    // Added at the tail and taken from the head, which gives the order of return.
    buffer->Link(free_.Prev());
    ++freeCount_;
    Unlock();
    semaphore_.Release(1);
}

void StreamBufferPool_Impl::Return(StreamBuffer_Impl* buffer) {
    const uint64_t most = mostStorage_.load(std::memory_order_relaxed);
    if (most != 0 && buffer->Capacity() > most) {
        // Emptied first, so nothing is copied; without memory for the small block the
        // buffer keeps its storage.
        buffer->ResetPositions();
        buffer->Allocate(most, buffer->Alignment(), buffer->Headroom());
    }
    PutFree(buffer);
    // The reference the buffer held while it was out; it may be the last.
    Release();
}

bool StreamBufferPool_Impl::GetBuffer(StreamBuffer_Impl::Handle& handle) {
    bool result = false;
    for (;;) {
        Lock();
        if (stopped_) {
            Unlock();
            break;
        }
        // A pool that grows by itself is filled before a take would wait.
        if (freeCount_ == 0 && growThreshold_ != 0) {
            if (!AddBuffers(growCount_, growSize_, growAlignment_, growHeadroom_)) {
                growThreshold_ = 0;
            }
        }
        // Counted under the lock, so a Stop that comes before Wait still releases the semaphore
        // for this thread.
        ++waiters_;
        Unlock();
        semaphore_.Wait();
        Lock();
        --waiters_;
        if (stopped_) {
            // Stop wakes one waiter and each passes it on: of three, the first sees 2 left, the
            // second 1, and the third 0, which ends the chain.
            if (waiters_ > 0) semaphore_.Release(1);
            Unlock();
            break;
        }
        if (freeCount_ == 0) {
            Unlock();
            continue;
        }
        auto* buffer = static_cast<StreamBuffer_Impl*>(free_.Next());
        buffer->Unlink();
        --freeCount_;
        // A buffer out of the pool keeps the pool alive, so its last release
        // always finds its way back.
        AddRef();
        // Comes after AddRef because Reset may release an earlier buffer of this pool, whose
        // Return drops a pool reference.
        handle.Reset(buffer);
        Unlock();
        result = true;
        break;
    }
    Grow();
    return result;
}

void StreamBufferPool_Impl::Grow() {
    Lock();
    // Adds one batch per take: with threshold 10, count 4 and 2 free, this leaves 6, and the next
    // take adds more.
    if (growThreshold_ != 0 && freeCount_ < growThreshold_) {
        if (!AddBuffers(growCount_, growSize_, growAlignment_, growHeadroom_)) growThreshold_ = 0;
    }
    Unlock();
}

void StreamBufferPool_Impl::Stop() {
    Lock();
    if (!stopped_) {
        stopped_ = true;
        if (waiters_ > 0) semaphore_.Release(1);
    }
    Unlock();
}

void StreamBufferPool_Impl::SetGrowth(uint32_t threshold, uint32_t count, uint32_t size,
                                      uint32_t alignment, uint32_t headroom) {
    Lock();
    // Adds nothing until the next take; a non-zero threshold also turns growth back on after a
    // failed addition.
    growThreshold_ = threshold;
    growCount_ = count;
    growSize_ = size;
    growAlignment_ = alignment;
    growHeadroom_ = headroom;
    Unlock();
}

void StreamBufferPool_Impl::SetMostStorage(uint64_t bytes) {
    mostStorage_.store(bytes, std::memory_order_relaxed);
}

uint64_t StreamBufferPool_Impl::FreeCount() {
    Lock();
    uint64_t n = freeCount_;
    Unlock();
    return n;
}

uint32_t StreamBufferPool_Impl::Total() {
    Lock();
    uint32_t n = total_;
    Unlock();
    return n;
}

bool StreamBufferPool_Impl::IsStopped() {
    Lock();
    bool s = stopped_;
    Unlock();
    return s;
}

}  // namespace TK
