/*
 * Keeps samples by index in an ordered map, with a second map from sequence number to index so
 * that the oldest in-memory entry is the first to go. Storing or reloading a sample first makes
 * room under the byte limit, either erasing old entries or passing their samples to the disk cache
 * and keeping records marked on disk. Reading such a record queues a load, and a waiting reader
 * sleeps until a disk cache callback wakes it. The object's own lock guards the maps, totals and
 * waiter counts shared by callers and callbacks.
 */
#include "importer/base/memory_cache.h"

#include "importer/base/file_cache.h"

namespace CACHE {

using Guard = TK::ScopedLock<MediaCache_Impl>;

MediaCache_Impl::MediaCache_Impl() = default;

MediaCache_Impl::~MediaCache_Impl() {
    // Without the memory lock: the disk cache's I/O thread may be delivering
    // to this cache, and the reset waits until it is done.
    if (disk_) {
        uint32_t ignored = 0;
        disk_->Reset(ignored);
        disk_->DetachNotify();
    }
    Lock();
    entries_.clear();
    recency_.clear();
    counter_ = 0;
    memoryTotal_ = 0;
    Unlock();
    disk_.Destroy();
}

// Entries already held stay in place when the cache is disabled; only later calls that test the
// flag are affected.
void MediaCache_Impl::SetEnabled(bool enabled) {
    Guard guard(*this);
    enabled_ = enabled ? 1 : 0;
}
bool MediaCache_Impl::IsEnabled() {
    Guard guard(*this);
    return enabled_ != 0;
}
// Lowering the limit evicts nothing by itself: it takes effect the next time MakeRoom runs.
void MediaCache_Impl::SetLimit(uint64_t bytes) {
    Guard guard(*this);
    memoryLimit_ = bytes;
}
uint64_t MediaCache_Impl::Limit() {
    Guard guard(*this);
    return memoryLimit_;
}
uint64_t MediaCache_Impl::MemoryTotal() {
    Guard guard(*this);
    return memoryTotal_;
}
void MediaCache_Impl::AttachDiskCache(const TK::Ptr<FileCache_Impl>& disk) {
    Guard guard(*this);
    disk_ = disk;
}

void MediaCache_Impl::Write(uint32_t& result, const SampleHandle& sample) {
    Guard guard(*this);
    if (!enabled_) {
        result = Code::kNotEnabled;
        return;
    }
    const int64_t index = DPIPEL::MetaOf(sample.Peek()).index;
    auto entry = entries_.find(index);
    if (entry == entries_.end()) {
        Insert(sample);
        result = Code::kSuccess;
        return;
    }
    CacheRecord& record = *entry->second;
    // The sample passed in is not stored for a known index. An on-disk entry has no place in
    // recency_, so its age is refreshed in the disk cache instead.
    if (record.state == STATE_ON_DISK) {
        uint32_t ignored = 0;
        if (disk_) disk_->Touch(ignored, index);
    } else {
        Refresh(index, record);
    }
    result = Code::kExists;
}

// The caller holds the lock and has checked that the index is absent: emplace would keep an
// existing record, yet recency_ and memoryTotal_ would still grow.
void MediaCache_Impl::Insert(const SampleHandle& sample) {
    const uint64_t size = sample.Peek()->TotalLength();
    MakeRoom(size, false);
    RecordPtr record(new CacheRecord());
    record->sample = sample;
    record->meta = sample.Peek()->Extra();
    record->size = size;
    record->length = size;
    record->sequence = NextSequence();
    const int64_t index = record->meta->index;
    recency_.emplace(record->sequence, index);
    entries_.emplace(index, std::move(record));
    memoryTotal_ += size;
}

void MediaCache_Impl::MakeRoom(uint64_t bytes, bool all) {
    // With a limit of 100, a total of 90 and 20 bytes wanted, dropping an oldest entry of 30
    // leaves 60, and 60 + 20 fits. A request larger than the limit empties memory and then ends
    // the loop, so the caller still stores its sample.
    while (!recency_.empty() && (memoryTotal_ + bytes > memoryLimit_ || all)) {
        const int64_t index = recency_.begin()->second;
        auto entry = entries_.find(index);
        if (entry == entries_.end()) {
            recency_.erase(recency_.begin());  // cannot happen; never loop on it
            continue;
        }
        if (!disk_) {
            // The loop advances because this also takes the entry out of recency_.
            RemoveInMemory(entry);
            continue;
        }
        CacheRecord& record = *entry->second;
        uint32_t ignored = 0;
        disk_->Write(ignored, record.sample);
        // The record stays in entries_ but leaves recency_ and the total, which cover in-memory
        // samples only.
        recency_.erase(recency_.begin());
        memoryTotal_ -= record.size;
        record.state = STATE_ON_DISK;
        record.sample.Release();
    }
}

// For in-memory entries only, since an on-disk record's size is no longer part of the total. The
// record is read before the erase destroys it.
void MediaCache_Impl::RemoveInMemory(EntryMap::iterator entry) {
    memoryTotal_ -= entry->second->size;
    ForgetRecency(*entry->second);
    entries_.erase(entry);
}

void MediaCache_Impl::Read(uint32_t& result, int64_t index, SampleHandle& sample, bool wait) {
    Guard guard(*this);
    EntryMap::iterator entry;
    result = Lookup(enabled_ != 0, index, entry);
    if (Code::Failed(result)) return;
    if (entry->second->state == STATE_IN_MEMORY) {
        sample = entry->second->sample;
        Refresh(index, *entry->second);
        result = Code::kSuccess;
        return;
    }
    if (!disk_) {
        result = Code::kNoEntry;
        return;
    }
    disk_->Read(result, index, sample);
    if (result != Code::kLoadQueued || !wait) return;

    // Failures are numbered so that an old one for the same index is not taken for this load's: if
    // failures_ is 3 here, only a failure numbered 4 or higher ends the wait.
    const uint64_t startedAt = failures_;
    ++waiters_;
    for (;;) {
        // The callbacks need the lock to deliver, so it is given up while sleeping and retaken
        // before any state is read; the guard then finds it held on exit.
        Unlock();
        wakeEvent_.Wait();
        Lock();
        // The event releases one thread per signal, so a woken reader passes the signal on while
        // wake-ups remain.
        if (--wakeCount_ > 0) wakeEvent_.Set();
        // Looked up afresh because the entry may have been erased while the lock was free. A
        // wake-up can also concern another index, in which case the loop waits again.
        entry = entries_.find(index);
        if (entry == entries_.end()) {
            result = Code::kNoEntry;
            break;
        }
        if (entry->second->state == STATE_IN_MEMORY) {
            sample = entry->second->sample;
            result = Code::kSuccess;
            break;
        }
        auto failed = failedLoads_.find(index);
        if (failed != failedLoads_.end() && failed->second.second > startedAt) {
            result = failed->second.first;
            break;
        }
    }
    // Failure records serve waiting readers only, so the last one to leave clears them.
    if (--waiters_ == 0) failedLoads_.clear();
}

void MediaCache_Impl::WakeWaiters() {
    if (waiters_ > 0) {
        wakeCount_ = waiters_;
        wakeEvent_.Set();
    }
}

void MediaCache_Impl::OnSampleLoaded(uint32_t& result, SampleHandle& sample, uint32_t loadResult) {
    result = Code::kSuccess;
    {
        Guard guard(*this);
        Sample* loaded = sample.Peek();
        if (!Code::Failed(loadResult) && loaded != nullptr) {
            const int64_t index = DPIPEL::MetaOf(loaded).index;
            auto entry = entries_.find(index);
            // An entry removed during the load is not brought back, and one already in memory is
            // not counted twice.
            if (entry != entries_.end() && entry->second->state != STATE_IN_MEMORY) {
                const uint64_t length = loaded->TotalLength();
                // The entry iterator survives this call: the entry is still marked on disk and
                // absent from recency_, so it cannot be evicted here.
                MakeRoom(length, false);
                CacheRecord& record = *entry->second;
                memoryTotal_ += length;
                record.state = STATE_IN_MEMORY;
                record.sample = sample;
                record.meta = loaded->Extra();
                record.sequence = NextSequence();
                recency_.emplace(record.sequence, index);
            }
        } else if (loaded != nullptr && waiters_ > 0) {
            failedLoads_[DPIPEL::MetaOf(loaded).index] = {loadResult, ++failures_};
        }
        WakeWaiters();
    }
    sample.Release();
}

void MediaCache_Impl::OnEntryDropped(uint32_t& result, int64_t index) {
    Guard guard(*this);
    auto entry = entries_.find(index);
    if (entry == entries_.end()) {
        result = Code::kNoEntry;
        return;
    }
    result = Code::kSuccess;
    // A sample back in memory stays: only the disk copy went.
    if (entry->second->state == STATE_IN_MEMORY) return;
    // An on-disk record has no share in recency_ or memoryTotal_, so erasing it is enough; readers
    // waiting for it then find it gone.
    entries_.erase(entry);
    WakeWaiters();
}

void MediaCache_Impl::FindPreceding(uint32_t& result, int64_t index, int64_t& found,
                                    MetaHandle& meta) {
    found = index;
    meta = MetaHandle();
    Guard guard(*this);
    if (!enabled_) {
        result = Code::kNotEnabled;
        return;
    }
    // With entries 10, 20 and 30, index 20 finds 10, index 25 finds 20, and index 10 finds none.
    // An index past the last entry gives end(), and stepping back yields 30.
    auto at = entries_.lower_bound(index);
    if (at == entries_.begin()) {
        result = Code::kNoEntry;
        return;
    }
    --at;
    found = at->first;
    meta = at->second->meta;
    result = Code::kSuccess;
}

void MediaCache_Impl::Touch(uint32_t& result, int64_t index, bool follow) {
    Guard guard(*this);
    EntryMap::iterator entry;
    result = Lookup(true, index, entry);
    if (Code::Failed(result)) return;
    for (;;) {
        CacheRecord& record = *entry->second;
        if (record.state == STATE_IN_MEMORY) {
            Refresh(entry->first, record);
        } else if (disk_) {
            uint32_t touched = 0;
            disk_->Touch(touched, entry->first);
            // The walk stops here, but result keeps the outcome of the first lookup.
            if (Code::Failed(touched)) return;
        }
        if (!follow) return;
        auto next = std::next(entry);
        // Without metadata the end of this sample is unknown, so the run stops there.
        if (next == entries_.end() || !record.meta ||
            !FollowsContiguously(*record.meta, next->first)) {
            return;
        }
        entry = next;
    }
}

void MediaCache_Impl::Remove(uint32_t& result, int64_t index) {
    Guard guard(*this);
    EntryMap::iterator entry;
    result = Lookup(enabled_ != 0, index, entry);
    if (Code::Failed(result)) return;
    if (entry->second->state == STATE_ON_DISK && disk_) {
        // The record is not erased at this point; OnEntryDropped is what erases an on-disk entry.
        disk_->Remove(result, index);
        return;
    }
    if (entry->second->state == STATE_IN_MEMORY) {
        RemoveInMemory(entry);
    } else {
        entries_.erase(entry);
    }
    result = Code::kSuccess;
}

void MediaCache_Impl::AdoptDiskIndex() {
    if (!disk_) return;
    disk_->ForEachEntry([this](int64_t index, const CacheRecord& disk) {
        RecordPtr record(new CacheRecord());
        record->sequence = disk.sequence;
        record->offset = disk.offset;
        record->size = disk.size;
        record->length = disk.length;
        record->allocated = disk.allocated;
        record->meta = disk.meta;
        record->state = STATE_ON_DISK;
        // Adopted records join neither recency_ nor memoryTotal_, as they hold no sample. An index
        // already present keeps its current record.
        entries_.emplace(index, std::move(record));
    });
}

}  // namespace CACHE
