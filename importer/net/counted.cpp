/*
 * Creates counted payload blocks and drops references to them; whoever takes the count from 1 to 0
 * deletes the block.
 */
#include "importer/net/counted.h"

namespace HLS {

CountedBuffer* CountedBuffer::Create(std::uint8_t* payload, std::uint64_t size) {
    return new CountedBuffer(payload, size);
}

void CountedBuffer::Release(CountedBuffer*& handle) {
    CountedBuffer* block = std::exchange(handle, nullptr);
    if (block != nullptr && block->count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete block;
}

}  // namespace HLS
