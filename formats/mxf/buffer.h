#pragma once

#include <cstdint>

#include "formats/mxf/mxf_obj.h"
#include "toolkit/fsb_list.h"

namespace MXF {

// Intrusive ring links; an unlinked node points to itself.
class Links {
public:
    Links() = default;
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // Places this node before the given one.
    void LinkBefore(Links* node);
    // Joins the two neighbours and makes this node self-linked.
    void UnlinkSelf();
    Links* Next() const { return next_; }
    bool IsLinked() const { return next_ != this; }

private:
    Links* next_ = this;
    Links* prev_ = this;
};

// A buffer of essence bytes as an essence element chains it.
class InBufferI : public Links {
public:
    // Inserts this buffer before the node.
    virtual void Link(Links* node) { LinkBefore(node); }
    virtual void Unlink() { UnlinkSelf(); }
    virtual uint32_t GetLength() = 0;
    virtual const uint8_t* GetData() = 0;
    // Hands the buffer back to its pool and drops the caller's reference.
    virtual void Recycle() = 0;

protected:
    ~InBufferI() = default;
};

class BufferPool_Impl;

// One pooled essence buffer. Not KLV-coded: asked for a key it writes the
// pattern ba db ad, and no value.
class Buffer_Impl : public KLVItem, public InBufferI {
public:
    Buffer_Impl(BufferPool_Impl* pool, uint32_t capacity);
    ~Buffer_Impl() override;
    MXF_POOLED(Buffer_Impl, 10)

    uint32_t GetLength() override { return static_cast<uint32_t>(fill_ - data_); }
    const uint8_t* GetData() override { return data_; }
    void Recycle() override;

    uint32_t GetSpace() const { return static_cast<uint32_t>(end_ - fill_); }
    // Moves the fill position by up to n bytes; the bytes taken.
    uint32_t Advance(uint32_t n);
    uint8_t* FillPosition() const { return fill_; }
    // Copies as many bytes as fit; the bytes taken.
    uint32_t Append(const void* bytes, uint32_t count);
    uint32_t Capacity() const { return capacity_; }
    void ResetFill() { fill_ = data_; }

    // The interface with one more reference, for an essence element's chain.
    InBufferI* GetInBuffer() {
        AddRef();
        return this;
    }

    bool WriteKey(MXFDataSinkI* sink) override;

private:
    friend class BufferPool_Impl;

    uint8_t* data_;
    uint32_t capacity_;
    uint8_t* fill_;
    uint8_t* end_;
    BufferPool_Impl* pool_;
    // A buffer out of its pool keeps the pool alive until it comes back.
    bool holdsPool_ = false;
};

// A pool of buffers of one size; returned buffers wait in its free list.
class BufferPool_Impl : public MXFObj {
public:
    explicit BufferPool_Impl(uint32_t bufferSize);
    ~BufferPool_Impl() override;
    MXF_POOLED(BufferPool_Impl, 2)

    // The first free buffer (fill position reset), or a new one.
    Ptr<Buffer_Impl> GetBuffer();
    // Puts a buffer at the end of the free list.
    void ReturnBuffer(Buffer_Impl* buffer);

    uint32_t BufferSize() const { return bufferSize_; }
    size_t FreeCount() const { return free_.Size(); }

private:
    uint32_t bufferSize_;
    TK::FSBList<Ptr<Buffer_Impl>> free_;
};

Ptr<BufferPool_Impl> NewBufferPool(uint32_t bufferSize);
inline Ptr<Buffer_Impl> GetBuffer(BufferPool_Impl* pool) {
    return pool->GetBuffer();
}

}  // namespace MXF
