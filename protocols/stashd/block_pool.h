#pragma once
// Large byte blocks kept for reuse by every connection of the server: a session takes
// one for a large body and gives it back once the reply is out, so an idle connection
// holds none, and a busy server does not map, fault in and unmap fresh pages for every
// request. Blocks are sized in whole MiB; the pool keeps at most a set number of bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace KRVD {

class BlockPool {
public:
    static constexpr std::size_t Granule = 1u << 20;

    explicit BlockPool(std::size_t max_kept_bytes) : max_kept_(max_kept_bytes) {}
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity = 0;
    };

    // The smallest kept block of at least `size` bytes, or a new one (capacity 0 when
    // it cannot be had).
    Block Take(std::size_t size);
    // Keeps the block when there is room, frees it otherwise.
    void Give(Block block);

    std::size_t kept_bytes() const;

private:
    mutable std::mutex lock_;
    std::vector<Block> kept_;  // ordered by capacity
    std::size_t kept_bytes_ = 0;
    std::size_t max_kept_;
};

}  // namespace KRVD
