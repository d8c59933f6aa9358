#pragma once
// A byte block that grows to exactly the size asked (dropping its contents) and shrinks
// only when told; `length` is the number of valid bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KRVD {

class ReplyBuffer {
public:
    explicit ReplyBuffer(std::size_t capacity = 0);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    std::size_t length() const { return length_; }
    void set_length(std::size_t length) { length_ = length; }

    // Replaces the block by one of exactly `size` bytes when the capacity is smaller;
    // the old contents are not kept. Returns false when the allocation fails.
    bool Reserve(std::size_t size);
    // Gives a block larger than `limit` back, keeping one of `keep` bytes; the contents go.
    void Shrink(std::size_t limit, std::size_t keep);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};

}  // namespace KRVD
