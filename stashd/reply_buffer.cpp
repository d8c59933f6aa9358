#include "stashd/reply_buffer.h"

#include <new>

namespace KRVD {

ReplyBuffer::ReplyBuffer(std::size_t capacity) {
    Reserve(capacity);
}

bool ReplyBuffer::Reserve(std::size_t size) {
    if (size <= capacity_ && data_) return true;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!block) return false;
    data_ = std::move(block);
    capacity_ = size;
    return true;
}

}  // namespace KRVD
