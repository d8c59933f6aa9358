#include "protocols/stashd/block_pool.h"

#include <algorithm>
#include <new>

namespace KRVD {

BlockPool::Block BlockPool::Take(std::size_t size) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = std::lower_bound(
            kept_.begin(), kept_.end(), size,
            [](const Block& b, std::size_t wanted) { return b.capacity < wanted; });
        if (it != kept_.end()) {
            Block block = std::move(*it);
            kept_.erase(it);
            kept_bytes_ -= block.capacity;
            return block;
        }
    }
    Block block;
    const std::size_t rounded =
        size > SIZE_MAX - Granule ? size : (size + Granule - 1) / Granule * Granule;
    block.data.reset(new (std::nothrow) std::uint8_t[rounded]);
    if (block.data) block.capacity = rounded;
    return block;
}

void BlockPool::Give(Block block) {
    if (!block.data) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (kept_bytes_ + block.capacity > max_kept_) return;  // freed on return
    kept_bytes_ += block.capacity;
    const auto it =
        std::lower_bound(kept_.begin(), kept_.end(), block.capacity,
                         [](const Block& b, std::size_t wanted) { return b.capacity < wanted; });
    kept_.insert(it, std::move(block));
}

std::size_t BlockPool::kept_bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_bytes_;
}

}  // namespace KRVD
