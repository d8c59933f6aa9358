#pragma once
// The entry of a sample cache and the index that the memory cache and the
// disk cache share: entries by sample index and a recency order.

#include <cstdint>
#include <functional>
#include <map>

#include "importer/base/pooled_object.h"
#include "importer/base/sample_meta.h"
#include "toolkit/fsb_allocator.h"
#include "toolkit/refcount.h"

namespace CACHE {

using Sample = DPIPEL::PipelineSample;
using SampleHandle = DPIPEL::PipelineSampleHandle;
using MetaHandle = DPIPEL::SampleMeta_Env;

// Result codes of the sample caches (no message texts).
namespace Code {
constexpr uint32_t kSuccess = 0x20000000;
constexpr uint32_t kNoFreeExtentAt = 0xB2430001;
constexpr uint32_t kNotEnabled = 0xB2430002;
constexpr uint32_t kAlreadyOpen = 0xB2430003;
constexpr uint32_t kNoEntry = 0xB2430004;
constexpr uint32_t kExists = 0xB2430005;
constexpr uint32_t kNoExtent = 0xB2430008;
constexpr uint32_t kShortTransfer = 0xB2430009;
constexpr uint32_t kIndexEntryShort = 0xB243000A;
constexpr uint32_t kIndexSeekFailed = 0xB243000B;
constexpr uint32_t kNoBuffer = 0xB243000C;
constexpr uint32_t kReserveFailed = 0xB243000D;
constexpr uint32_t kLoadQueued = 0x3243000E;
constexpr bool Failed(uint32_t code) {
    return (code & 0x80000000u) != 0;
}
}  // namespace Code

enum RecordState : uint32_t {
    STATE_IN_MEMORY = 0,
    STATE_QUEUED_WRITE = 1,
    STATE_ON_DISK = 2,
    STATE_QUEUED_READ = 3,
};

// One cache entry. Counts change under one lock shared by every record;
// blocks come from the records' pool.
class CacheRecord : public TK::TRefCountObj, public DPIPEL::PooledObject<CacheRecord, 2000> {
public:
    CacheRecord() = default;

    void Lock() override;
    void Unlock() override;

    uint32_t state = STATE_IN_MEMORY;
    SampleHandle sample;
    MetaHandle meta;
    uint8_t dropOnLoad = 0;
    uint8_t clearOnLoad = 0;
    uint64_t sequence = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t length = 0;
    uint64_t allocated = 0;
};
using RecordPtr = TK::Ptr<CacheRecord>;

// What GetRunStats finds around an entry.
struct RunStats {
    uint32_t countBefore = 0;
    uint32_t countAfter = 0;
    uint64_t bytesBefore = 0;
    uint64_t size = 0;
    uint64_t bytesAfter = 0;
    MetaHandle earliest = MetaHandle::Empty();
    MetaHandle latest = MetaHandle::Empty();
    MetaHandle self = MetaHandle::Empty();
};

// Does an entry at index b follow the entry with metadata a without a gap?
bool FollowsContiguously(const DPIPEL::SampleMeta_I& a, int64_t b);

class BaseCache_Impl {
public:
    using EntryMap = std::map<int64_t, RecordPtr, std::less<int64_t>,
                              TK::LockedFSBAllocator<std::pair<const int64_t, RecordPtr>>>;
    using RecencyMap = std::map<uint64_t, int64_t, std::less<uint64_t>,
                                TK::LockedFSBAllocator<std::pair<const uint64_t, int64_t>>>;

    BaseCache_Impl() = default;
    virtual ~BaseCache_Impl() = default;
    BaseCache_Impl(const BaseCache_Impl&) = delete;
    BaseCache_Impl& operator=(const BaseCache_Impl&) = delete;

    // The contiguous run around an entry; false when no entry has the index.
    // The caller holds the cache's lock.
    bool GetRunStats(int64_t index, RunStats& stats) const;

    // Inspection (the caller holds the cache's lock).
    const EntryMap& Entries() const { return entries_; }
    const RecencyMap& Recency() const { return recency_; }
    uint64_t SequenceCounter() const { return counter_; }
    // Moves the counter, so that running out of numbers can be tried.
    void SetSequenceCounter(uint64_t value) { counter_ = value; }

protected:
    // The entry of an index: kNotEnabled for a cache that is not, kNoEntry
    // when there is none, else success.
    uint32_t Lookup(bool enabled, int64_t index, EntryMap::iterator& entry);
    uint64_t NextSequence();
    // The entry becomes the most recent.
    void Refresh(int64_t index, CacheRecord& record);
    void ForgetRecency(const CacheRecord& record) { recency_.erase(record.sequence); }

    uint64_t counter_ = 0;
    EntryMap entries_;
    RecencyMap recency_;
};

// How the disk cache reports back to the memory cache.
class ICacheNotify {
public:
    virtual void OnSampleLoaded(uint32_t& result, SampleHandle& sample, uint32_t loadResult) = 0;
    virtual void OnEntryDropped(uint32_t& result, int64_t index) = 0;

protected:
    ~ICacheNotify() = default;
};

}  // namespace CACHE
