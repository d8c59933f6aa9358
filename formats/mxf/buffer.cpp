/*
 * Hands out reusable byte buffers and takes them back into a free list. GetBuffer gives each
 * buffer a reference on its pool, and ReturnBuffer or the buffer's destructor drops it, so the
 * pool outlives the buffers in use. A buffer can also sit in an essence element's ring, which it
 * leaves before it is pooled or destroyed.
 */
#include "formats/mxf/buffer.h"

#include <algorithm>
#include <cstring>

namespace MXF {

void Links::LinkBefore(Links* node) {
    UnlinkSelf();
    next_ = node;
    prev_ = node->prev_;
    node->prev_->next_ = this;
    node->prev_ = this;
}

void Links::UnlinkSelf() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    // Self-linking makes a second call harmless, and lets LinkBefore start by unlinking a node
    // that is in no ring.
    next_ = prev_ = this;
}

Buffer_Impl::Buffer_Impl(BufferPool_Impl* pool, uint32_t capacity)
    : KLVItem(kTypeBuffer),
      data_(new uint8_t[capacity == 0 ? 1 : capacity]),
      capacity_(capacity),
      fill_(data_),
      end_(data_ + capacity),
      pool_(pool) {}

Buffer_Impl::~Buffer_Impl() {
    Unlink();
    delete[] data_;
    // holdsPool_ is still set when the buffer dies without being returned, so its pool reference
    // is dropped here instead.
    if (holdsPool_ && pool_ != nullptr) pool_->Release();
}

uint32_t Buffer_Impl::Advance(uint32_t n) {
    n = std::min(n, GetSpace());
    fill_ += n;
    return n;
}

uint32_t Buffer_Impl::Append(const void* bytes, uint32_t count) {
    count = std::min(count, GetSpace());
    std::memcpy(fill_, bytes, count);
    fill_ += count;
    return count;
}

void Buffer_Impl::Recycle() {
    // The free list takes its reference before Release drops the caller's, so a pooled buffer
    // survives the call.
    if (pool_ != nullptr) pool_->ReturnBuffer(this);
    Release();
}

bool Buffer_Impl::WriteKey(MXFDataSinkI* sink) {
    static const uint8_t kPattern[3] = {0xba, 0xdb, 0xad};
    // A 16-byte key gets the pattern five times and then one ba.
    for (int32_t i = 0; i < KeySize(); ++i)
        if (!sink->Write(&kPattern[i % 3], 1)) return false;
    return true;
}

BufferPool_Impl::BufferPool_Impl(uint32_t bufferSize)
    : MXFObj(kTypeBufferPool), bufferSize_(bufferSize), free_(10) {}

BufferPool_Impl::~BufferPool_Impl() {
    // Buffers still out keep the pool alive, so only free ones are left.
    for (auto& buffer : free_) buffer->pool_ = nullptr;
    free_.Clear();
}

Ptr<Buffer_Impl> BufferPool_Impl::GetBuffer() {
    Ptr<Buffer_Impl> buffer;
    if (!free_.Empty()) {
        buffer = std::move(free_.Front());
        free_.PopFront();
        buffer->ResetFill();
    } else {
        buffer = Make<Buffer_Impl>(this, bufferSize_);
    }
    buffer->holdsPool_ = true;
    AddRef();
    return buffer;
}

void BufferPool_Impl::ReturnBuffer(Buffer_Impl* buffer) {
    buffer->Unlink();
    free_.PushBack(Ptr<Buffer_Impl>(buffer));
    if (buffer->holdsPool_) {
        // Cleared before Release, because that call may destroy the pool and its free buffers,
        // whose destructors would otherwise release the pool again.
        buffer->holdsPool_ = false;
        Release();  // may be the pool's last reference
    }
}

Ptr<BufferPool_Impl> NewBufferPool(uint32_t bufferSize) {
    return Make<BufferPool_Impl>(bufferSize);
}

}  // namespace MXF
