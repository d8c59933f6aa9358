/*
 * Keeps a sample cache's two maps in step: entries by sample index, and a recency order from
 * sequence number to index. Each record's own sequence is the key of its recency row, so the two
 * must change together. A lookup reads the first map alone, a refresh moves an entry to the newest
 * end of the second, and the run statistics walk the neighbours of one entry.
 */
#include "importer/base/cache_record.h"

#include <limits>

#include "toolkit/tk_lock.h"

namespace CACHE {

namespace {

TK::CriticalSection& RecordLock() {
    // Built on first use and never destroyed: records may go during static
    // destruction.
    static auto* lock = new TK::CriticalSection();
    return *lock;
}

}  // namespace

void CacheRecord::Lock() {
    RecordLock().Enter();
}
void CacheRecord::Unlock() {
    RecordLock().Leave();
}

// Counted samples must be exactly one apart. Others may overlap or leave a gap of under 20 units:
// index 100 with duration 40 accepts 101 to 159.
bool FollowsContiguously(const DPIPEL::SampleMeta_I& a, int64_t b) {
    if (a.flags & DPIPEL::SAMPLE_COUNTED) return b == a.index + 1;
    return a.index < b && b < a.index + a.duration + 20;
}

// When not enabled, the iterator is left untouched; on kNoEntry it is the end iterator and must
// not be dereferenced.
uint32_t BaseCache_Impl::Lookup(bool enabled, int64_t index, EntryMap::iterator& entry) {
    if (!enabled) return Code::kNotEnabled;
    entry = entries_.find(index);
    return entry == entries_.end() ? Code::kNoEntry : Code::kSuccess;
}

uint64_t BaseCache_Impl::NextSequence() {
    if (counter_ != std::numeric_limits<uint64_t>::max()) return counter_++;
    // Out of numbers: renumber from 0 in the same order.
    RecencyMap old;
    // Emptied first, so new numbers cannot collide with old keys still in the map.
    old.swap(recency_);
    counter_ = 0;
    for (const auto& [sequence, index] : old) {
        auto entry = entries_.find(index);
        const uint64_t number = counter_++;
        if (entry != entries_.end()) entry->second->sequence = number;
        recency_.emplace(number, index);
    }
    // With three rows renumbered 0 to 2, this returns 3.
    return counter_++;
}

void BaseCache_Impl::Refresh(int64_t index, CacheRecord& record) {
    // The old row must go while the record still holds its key.
    recency_.erase(record.sequence);
    record.sequence = NextSequence();
    recency_.emplace(record.sequence, index);
}

bool BaseCache_Impl::GetRunStats(int64_t index, RunStats& stats) const {
    stats = RunStats();
    auto found = entries_.find(index);
    if (found == entries_.end()) return false;
    const CacheRecord& self = *found->second;
    stats.size = self.size;
    stats.self = self.meta;
    stats.earliest = self.meta;
    stats.latest = self.meta;
    const DPIPEL::SampleMeta_I* last = self.meta.Get();
    for (auto it = std::next(found); it != entries_.end(); ++it) {
        if (last == nullptr || !FollowsContiguously(*last, it->first)) continue;
        ++stats.countAfter;
        stats.bytesAfter += it->second->size;
        stats.latest = it->second->meta;
        last = it->second->meta.Get();
    }
    int64_t earliest = index;
    // An entry that falls short is skipped, not a stop: before 100, one at 50 lasting 10 fails,
    // yet one at 0 lasting 90 still joins.
    for (auto it = std::make_reverse_iterator(found); it != entries_.rend(); ++it) {
        const DPIPEL::SampleMeta_I* meta = it->second->meta.Get();
        if (meta == nullptr || !FollowsContiguously(*meta, earliest)) continue;
        ++stats.countBefore;
        stats.bytesBefore += it->second->size;
        stats.earliest = it->second->meta;
        earliest = it->first;
    }
    return true;
}

}  // namespace CACHE
