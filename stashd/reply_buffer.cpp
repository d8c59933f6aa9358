/*
 * Holds one heap block, replaced whole by Reserve, which Shrink also uses.
 */
#include "stashd/reply_buffer.h"

#include <new>

namespace KRVD {

ReplyBuffer::ReplyBuffer(std::size_t capacity) {
    Reserve(capacity);
}

bool ReplyBuffer::Reserve(std::size_t size) {
    if (size <= capacity_ && data_) return true;
    // On failure the old block and its capacity stay.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!block) return false;
    data_ = std::move(block);
    capacity_ = size;
    return true;
}

void ReplyBuffer::Shrink(std::size_t limit, std::size_t keep) {
    if (capacity_ <= limit) return;
    data_.reset();
    // Zero capacity makes Reserve allocate even when `keep` is below the old size.
    capacity_ = 0;
    length_ = 0;
    Reserve(keep);
}

}  // namespace KRVD
