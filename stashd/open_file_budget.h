#pragma once
// A bound on the segment caches that hold their files open at once. Every cache used
// becomes the most recent; beyond the bound, the least recently used ones are to close
// their files (they open them again when next used), so that many streams cannot take
// every descriptor the server has and leave none for clients.

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KRVD {

class SegmentCache;

class OpenFileBudget {
public:
    explicit OpenFileBudget(std::size_t limit = 0) : limit_(limit) {}

    // 0: no bound.
    void set_limit(std::size_t limit);
    std::size_t limit() const { return limit_; }

    // Marks `cache` as the most recently used; returns the caches that are to close
    // their files now (the caller closes them outside any lock of its own).
    std::vector<std::shared_ptr<SegmentCache>> Use(const std::shared_ptr<SegmentCache>& cache);
    // The least recently used half of the caches in the budget, taken out of it: for a
    // server that ran out of descriptors.
    std::vector<std::shared_ptr<SegmentCache>> TakeOldestHalf();
    // Caches counted now (some may have ended since).
    std::size_t size() const;

private:
    using Order = std::list<std::weak_ptr<SegmentCache>>;
    void TakeOldest(std::vector<std::shared_ptr<SegmentCache>>& out);

    mutable std::mutex lock_;
    std::size_t limit_;
    Order order_;  // most recent first
    std::map<std::weak_ptr<SegmentCache>, Order::iterator, std::owner_less<>> where_;
};

}  // namespace KRVD
