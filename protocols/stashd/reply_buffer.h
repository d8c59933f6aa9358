#pragma once
// A byte block that grows to the size asked (dropping its contents) and shrinks only when
// told; `length` is the number of valid bytes. With a pool, blocks above the pool's
// granule come from it and go back to it. A buffer that accepts file ranges may instead
// hold a range of a file (its `length` bytes from `file_offset`) for the reply to send.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocols/stashd/block_pool.h"

namespace KRVD {

class ReadOnlyFile;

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

    // Whether fetches may answer with a file range instead of bytes (the reply's sender
    // must then send it).
    void set_accepts_file_ranges(bool accepts) { accepts_file_ranges_ = accepts; }
    bool accepts_file_ranges() const { return accepts_file_ranges_; }
    // The contents become `length` bytes of `file` from `offset` (data() is not them).
    void SetFileRange(std::shared_ptr<const ReadOnlyFile> file, std::uint64_t offset,
                      std::size_t length);
    // The file of a file range, or nullptr when the block holds the contents.
    const std::shared_ptr<const ReadOnlyFile>& file() const { return file_; }
    std::uint64_t file_offset() const { return file_offset_; }
    void ClearFileRange() { file_.reset(); }

    // Replaces the block by one of at least `size` bytes (exactly `size` without a pool)
    // when the capacity is smaller; the old contents (and any file range) are not kept. Returns
    // false when the allocation fails.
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
    bool accepts_file_ranges_ = false;
    std::shared_ptr<const ReadOnlyFile> file_;
    std::uint64_t file_offset_ = 0;
};

}  // namespace KRVD
