/*
 * Takes and gives back one unit of a segment's user count, under the owning container's lock when
 * there is one.
 */
#include "importer/net/segment_source.h"

#include "importer/net/segment_container.h"

namespace HLS {

SegmentRef_Env::SegmentRef_Env(CountedRef<Segment_Impl> segment) : segment_(std::move(segment)) {
    if (!segment_) return;
    SegmentContainer* owner = segment_->owner;
    if (owner) owner->Lock();
    segment_->user_count.fetch_add(1, std::memory_order_acq_rel);
    if (owner) owner->Unlock();
}

void SegmentRef_Env::Release() {
    if (!segment_) return;
    SegmentContainer* owner = segment_->owner;
    if (owner) owner->Lock();
    // fetch_sub returns the count before the decrement, so 1 means this was the last user.
    if (segment_->user_count.fetch_sub(1, std::memory_order_acq_rel) == 1 && owner) {
        owner->Retire(segment_);
    }
    if (owner) owner->Unlock();
    segment_.Reset();
}

}  // namespace HLS
