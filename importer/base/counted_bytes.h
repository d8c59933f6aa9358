#pragma once
// A byte block shared between nodes in messages 253 and 254 (decoder
// configuration): a count, the bytes and their length. The last release
// frees both.

#include <atomic>
#include <cstdint>
#include <cstring>

namespace DPIPEL {

struct CountedBytes {
    std::atomic<int32_t> count{1};
    uint8_t* bytes = nullptr;
    int64_t length = 0;

    // A block holding a copy of the bytes, with one reference.
    static CountedBytes* Make(const uint8_t* data, int64_t n) {
        auto* block = new CountedBytes();
        block->bytes = new uint8_t[n > 0 ? n : 1];
        if (n > 0) std::memcpy(block->bytes, data, size_t(n));
        block->length = n;
        return block;
    }
    static void Release(CountedBytes* block) {
        if (block != nullptr && block->count.fetch_sub(1) == 1) {
            delete[] block->bytes;
            delete block;
        }
    }
};

}  // namespace DPIPEL
