/*
 * Owns one byte block and replaces it on demand, from the heap or, for large sizes, from the pool.
 * Drop is the one way a block leaves, going back to the pool if it came from there. Reserve and
 * Shrink also end any file range.
 */
#include "protocols/stashd/reply_buffer.h"

#include <new>

namespace KRVD {

ReplyBuffer::ReplyBuffer(std::size_t capacity) {
    Reserve(capacity);
}

ReplyBuffer::~ReplyBuffer() {
    Drop();
}

ReplyBuffer& ReplyBuffer::operator=(ReplyBuffer&& other) noexcept {
    if (this != &other) {
        // Must come before pool_ is replaced, so that the old block returns to its own pool.
        Drop();
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        length_ = other.length_;
        pooled_ = other.pooled_;
        pool_ = std::move(other.pool_);
        accepts_file_ranges_ = other.accepts_file_ranges_;
        file_ = std::move(other.file_);
        file_offset_ = other.file_offset_;
        other.capacity_ = 0;
        other.pooled_ = false;
    }
    return *this;
}

void ReplyBuffer::Drop() {
    if (pooled_ && pool_ && data_) pool_->Give({std::move(data_), capacity_});
    data_.reset();
    capacity_ = 0;
    pooled_ = false;
}

void ReplyBuffer::SetFileRange(std::shared_ptr<const ReadOnlyFile> file, std::uint64_t offset,
                               std::size_t length) {
    file_ = std::move(file);
    file_offset_ = offset;
    length_ = length;
}

bool ReplyBuffer::Reserve(std::size_t size) {
    file_.reset();
    if (size <= capacity_ && data_) return true;
    if (pool_ && size > BlockPool::Granule / 2) {
        // The new block is obtained before the old one is dropped, so a failure leaves the buffer
        // its block.
        BlockPool::Block block = pool_->Take(size);
        if (!block.data) return false;
        Drop();
        data_ = std::move(block.data);
        capacity_ = block.capacity;
        pooled_ = true;
        return true;
    }
    // Size 0 still allocates one byte, which keeps data() non-null.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!block) return false;
    Drop();
    data_ = std::move(block);
    capacity_ = size;
    return true;
}

void ReplyBuffer::Shrink(std::size_t limit, std::size_t keep) {
    file_.reset();
    if (capacity_ <= limit && !pooled_) return;
    Drop();
    length_ = 0;
    Reserve(keep);
}

}  // namespace KRVD
