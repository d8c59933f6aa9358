/*
 * Keeps a copy of the bytes for the next access unit; a heap block, once allocated, serves shorter
 * data too until Free() drops it.
 */
#include "plugins/encoders/user_data_buffer.h"

#include <cstring>
#include <new>

bool USERDATABUFFER::Assign(const void* data, std::uint64_t length) {
    length_ = 0;
    if (data == nullptr || length == 0) return true;
    if (length > kInline && length > capacity_) {
        // Rounds up to whole steps: 257 bytes take 1,024, and 1,025 take 2,048.
        const std::uint64_t capacity = (length + kStep - 1) / kStep * kStep;
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[capacity]);
        if (!grown) return false;
        heap_ = std::move(grown);
        capacity_ = capacity;
    }
    // Once there is a heap block it holds every length (Data() reads it).
    std::memcpy(heap_ ? heap_.get() : inline_, data, length);
    length_ = length;
    return true;
}

void USERDATABUFFER::Free() {
    heap_.reset();
    capacity_ = 0;
    length_ = 0;
}
