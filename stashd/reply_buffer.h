#pragma once
// A byte block that grows to the size asked (dropping its contents) and shrinks only when
// told; `length` is the number of valid bytes. With a pool, blocks above the pool's
// granule come from it and go back to it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stashd/block_pool.h"

namespace KRVD {

class ReplyBuffer {
public:
    explicit ReplyBuffer(std::size_t capacity = 0);
    ~ReplyBuffer();
    ReplyBuffer(ReplyBuffer&& other) noexcept = default;
    ReplyBuffer& operator=(ReplyBuffer&& other) noexcept;

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    std::size_t length() const { return length_; }
    void set_length(std::size_t length) { length_ = length; }

    // Large blocks from now on come from `pool` and return to it.
    void set_pool(std::shared_ptr<BlockPool> pool) { pool_ = std::move(pool); }

    // Replaces the block by one of at least `size` bytes (exactly `size` without a pool)
    // when the capacity is smaller; the old contents are not kept. Returns false when
    // the allocation fails.
    bool Reserve(std::size_t size);
    // Gives a block larger than `limit`, or one of the pool, back, keeping one of `keep`
    // bytes; the contents go.
    void Shrink(std::size_t limit, std::size_t keep);

private:
    void Drop();

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    bool pooled_ = false;  // the block came from pool_
    std::shared_ptr<BlockPool> pool_;
};

}  // namespace KRVD
