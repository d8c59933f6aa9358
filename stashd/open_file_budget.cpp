/*
 * Orders caches by use in a list, with a map from each cache to its list node; both change
 * together under one mutex. Evicted caches are returned for the caller to close, and the weak
 * pointers let a cache end while it is still counted.
 */
#include "stashd/open_file_budget.h"

namespace KRVD {

void OpenFileBudget::set_limit(std::size_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    limit_ = limit;
}

std::size_t OpenFileBudget::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return order_.size();
}

// Needs the lock held and a list that is not empty.
void OpenFileBudget::TakeOldest(std::vector<std::shared_ptr<SegmentCache>>& out) {
    std::weak_ptr<SegmentCache> oldest = order_.back();
    order_.pop_back();
    where_.erase(oldest);
    // A cache that has ended has closed its files already.
    if (auto cache = oldest.lock()) out.push_back(std::move(cache));
}

std::vector<std::shared_ptr<SegmentCache>> OpenFileBudget::Use(
    const std::shared_ptr<SegmentCache>& cache) {
    std::vector<std::shared_ptr<SegmentCache>> release;
    std::lock_guard<std::mutex> guard(lock_);
    const std::weak_ptr<SegmentCache> key = cache;
    const auto found = where_.find(key);
    if (found != where_.end()) {
        // Splicing moves the node without invalidating the iterator kept in the map.
        order_.splice(order_.begin(), order_, found->second);
        return release;
    }
    // With a limit of 2, using A, B, then C leaves C and B and returns A.
    order_.push_front(key);
    where_.emplace(key, order_.begin());
    while (limit_ != 0 && order_.size() > limit_) TakeOldest(release);
    return release;
}

std::vector<std::shared_ptr<SegmentCache>> OpenFileBudget::TakeOldestHalf() {
    std::vector<std::shared_ptr<SegmentCache>> release;
    std::lock_guard<std::mutex> guard(lock_);
    // Rounded down: of 5 caches 2 stay and 3 are taken, and a lone cache is taken too.
    const std::size_t keep = order_.size() / 2;
    while (order_.size() > keep) TakeOldest(release);
    return release;
}

}  // namespace KRVD
