#pragma once
// The in-memory sample cache of one stream: samples by index up to a byte
// limit, least recently used evicted first, either dropped or handed to an
// attached disk cache that can load them back.

#include <cstdint>
#include <map>

#include "importer/base/cache_record.h"
#include "toolkit/refcount.h"
#include "toolkit/tk_event.h"

namespace CACHE {

class FileCache_Impl;

class MediaCache_Impl : public ICacheNotify, public TK::CObjLocalLock, public BaseCache_Impl {
public:
    MediaCache_Impl();
    ~MediaCache_Impl() override;

    void OnSampleLoaded(uint32_t& result, SampleHandle& sample, uint32_t loadResult) override;
    void OnEntryDropped(uint32_t& result, int64_t index) override;

    // Stores a sample; an index already cached is only touched (0xB2430005).
    void Write(uint32_t& result, const SampleHandle& sample);
    // The entry's sample (shared). An on-disk entry is loaded: 0x3243000E
    // while it loads, or with wait the loaded sample. A load that fails or
    // an entry removed meanwhile ends the wait with the failure.
    void Read(uint32_t& result, int64_t index, SampleHandle& sample, bool wait);
    // The latest entry strictly before index.
    void FindPreceding(uint32_t& result, int64_t index, int64_t& found, MetaHandle& meta);
    // Refreshes the entry and, with follow, the contiguous run after it.
    void Touch(uint32_t& result, int64_t index, bool follow);
    void Remove(uint32_t& result, int64_t index);
    // Evicts until bytes more fit (with all, everything in memory). The
    // caller holds the lock.
    void MakeRoom(uint64_t bytes, bool all);
    // One on-disk entry per entry of the attached disk cache.
    void AdoptDiskIndex();

    void SetEnabled(bool enabled);
    bool IsEnabled();
    void SetLimit(uint64_t bytes);
    uint64_t Limit();
    uint64_t MemoryTotal();
    // The memory cache holds the disk cache's reference from here on.
    void AttachDiskCache(const TK::Ptr<FileCache_Impl>& disk);
    FileCache_Impl* DiskCache() { return disk_.Get(); }

private:
    void Insert(const SampleHandle& sample);
    void RemoveInMemory(EntryMap::iterator entry);
    void WakeWaiters();

    uint8_t enabled_ = 0;
    uint64_t memoryTotal_ = 0;
    uint64_t memoryLimit_ = 0;
    TK::Ptr<FileCache_Impl> disk_;
    int32_t waiters_ = 0;
    int32_t wakeCount_ = 0;
    TK::AutoResetEvent wakeEvent_;
    // Loads that failed while readers waited: index -> (code, failure number).
    std::map<int64_t, std::pair<uint32_t, uint64_t>> failedLoads_;
    uint64_t failures_ = 0;
};

using MediaCache_Env = TK::Ptr<MediaCache_Impl>;

}  // namespace CACHE
