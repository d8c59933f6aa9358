#include "importer/hls/unit_buffers.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace DPIPEL {

void UnitBuffers::SetUp(TK::StreamBufferPool_Impl::Handle pool, uint64_t size,
                        uint64_t most_bytes) {
    pool_ = std::move(pool);
    size_ = size;
    const uint64_t most = size > 0 ? most_bytes / size : 0;
    most_added_ =
        static_cast<uint32_t>(std::min<uint64_t>(most, std::numeric_limits<uint32_t>::max()));
    held_ = 0;
    // A buffer grown for a large unit comes back at its first size.
    if (pool_) pool_->SetMostStorage(size);
}

bool UnitBuffers::Take(TK::StreamBuffer_Impl::Handle& handle) {
    if (!pool_) return false;
    // No buffer can come back while the unit and the two samples held beside it hold them
    // all: a wait would last until the open's or the frame's wait runs out, though nothing
    // else is wrong.
    if (pool_->FreeCount() == 0 && held_ + kHeldBesideTheUnit >= pool_->Total() &&
        added_ < most_added_ &&
        !pool_->IsStopped() && pool_->AddBuffers(1, size_, 8, 0))
        ++added_;
    if (!pool_->GetBuffer(handle)) return false;
    ++held_;
    return true;
}

}  // namespace DPIPEL
