/*
 * Converts cache numbers to and from a linear count and keeps those in use as a map from each
 * run's first number to its length. Insert joins a number to its neighbours and Release splits a
 * run, which lets Allocate read only the first run. Insert checks nothing: its callers make sure
 * the number is free.
 */
#include "stashd/cache_id.h"

#include "protocols/stashd/krvd_error.h"

namespace KRVD {

std::optional<CacheID> CacheID::FromLinear(std::uint64_t linear) {
    if (linear >= LinearCount) return std::nullopt;
    // 120 gives (2,20); the bound above keeps the quotient within 16 bits.
    return FromParts(static_cast<std::uint16_t>(linear / PerFolder),
                     static_cast<std::uint16_t>(linear % PerFolder));
}

std::string CacheID::Text() const {
    return "(" + std::to_string(hi()) + "," + std::to_string(lo()) + ")";
}

std::ostream& operator<<(std::ostream& os, CacheID id) {
    return os << id.Text();
}

bool CacheIDSet::Contains(CacheID id) const {
    // Without this, (0,50) would pass for (1,0): both have linear number 50.
    if (!id.valid()) return false;
    const std::uint32_t n = id.linear();
    auto it = runs_.upper_bound(n);
    if (it == runs_.begin()) return false;
    --it;
    return n < it->first + it->second;
}

void CacheIDSet::Insert(std::uint32_t n) {
    auto next = runs_.upper_bound(n);
    if (next != runs_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == n) {
            ++prev->second;
            // The number fills a gap of one: 3 between runs 0-2 and 4-5 makes 0-5.
            if (next != runs_.end() && next->first == n + 1) {
                prev->second += next->second;
                runs_.erase(next);
            }
            return;
        }
    }
    if (next != runs_.end() && next->first == n + 1) {
        // A map key cannot change, so a run growing downwards is replaced, its count read before
        // the erase.
        const std::uint32_t count = next->second + 1;
        runs_.erase(next);
        runs_.emplace(n, count);
        return;
    }
    runs_.emplace(n, 1);
}

std::optional<CacheID> CacheIDSet::Allocate() {
    std::uint32_t n = 0;
    if (!runs_.empty() && runs_.begin()->first == 0) n = runs_.begin()->second;
    auto id = CacheID::FromLinear(n);
    if (!id) return std::nullopt;
    Insert(n);
    return id;
}

boost::system::error_code CacheIDSet::Reserve(CacheID id) {
    if (!id.valid()) return InvalidCacheID;
    if (Contains(id)) return DuplicateCacheID;
    Insert(id.linear());
    return {};
}

boost::system::error_code CacheIDSet::Release(CacheID id) {
    if (!Contains(id)) return InvalidCacheID;
    const std::uint32_t n = id.linear();
    auto it = std::prev(runs_.upper_bound(n));
    const std::uint32_t first = it->first;
    const std::uint32_t count = it->second;
    runs_.erase(it);
    // Releasing 3 from 0-5 leaves 0-2 and 4-5; an empty side is not stored.
    if (n > first) runs_.emplace(first, n - first);
    if (n + 1 < first + count) runs_.emplace(n + 1, first + count - n - 1);
    return {};
}

}  // namespace KRVD
