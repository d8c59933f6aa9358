#pragma once
// The disk sample cache: the backing store of one memory cache. Evicted
// samples go to one data file per stream through a background I/O thread and
// load back on demand; on a keeping close the file gets an index and a
// persistence header so that a later run finds the samples again.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "importer/base/cache_record.h"
#include "toolkit/file_path.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_event.h"
#include "toolkit/tk_thread.h"

namespace CACHE {

class ICacheSink {
public:
    virtual void Write(uint32_t& result, const void* buffer, uint32_t count, uint32_t& written) = 0;

protected:
    ~ICacheSink() = default;
};

class ICacheSource {
public:
    virtual void Read(uint32_t& result, void* buffer, uint32_t count, uint32_t& read) = 0;

protected:
    ~ICacheSource() = default;
};

// The head of a data file (24 bytes written, 512 reserved).
struct CacheFileHeader {
    static constexpr uint32_t kMagic = 0x43614368;  // "hCaC"
    static constexpr uint32_t kDataStart = 512;
    static constexpr size_t kBytes = 24;

    uint32_t magic = 0;
    uint32_t dataStart = kDataStart;
    uint64_t indexOffset = 0;
    uint32_t count = 0;
    uint32_t check = 0;

    void Encode(uint8_t out[kBytes]) const;
    static CacheFileHeader Decode(const uint8_t in[kBytes]);
    // The rule a persisted cache's header meets.
    bool Accepted() const;
};

// Free extents of the data file, by offset and by size.
class FreeSpace {
public:
    static constexpr uint64_t kUnbounded = ~uint64_t(0) - 512;

    // One unbounded extent from the data start.
    void Reset();
    // Best fit; a remainder of 16 bytes or less stays with the extent.
    uint32_t Allocate(uint64_t bytes, uint64_t& offset, uint64_t& allocated);
    uint32_t Free(uint64_t offset, uint64_t length);
    // Takes [offset, offset + length) out of the extent that holds it.
    uint32_t Reserve(uint64_t offset, uint64_t length);
    // Start of the extent that runs to the end of the address space.
    uint64_t HighestFreeOffset() const;
    const std::map<uint64_t, uint64_t>& ByOffset() const { return byOffset_; }

private:
    void Insert(uint64_t offset, uint64_t length);
    void Erase(std::map<uint64_t, uint64_t>::iterator extent);

    std::map<uint64_t, uint64_t> byOffset_;
    std::multimap<uint64_t, uint64_t> bySize_;
};

class FileCache_Impl : public TK::CObjLocalLock,
                       public TK::THREADBASE,
                       public ICacheSink,
                       public ICacheSource,
                       public BaseCache_Impl {
public:
    static constexpr size_t kIndexEntryBytes = 140;

    FileCache_Impl();
    ~FileCache_Impl() override;

    // path: the data file (its extension becomes "dat"); load: take a
    // persisted index from the file.
    void Open(uint32_t& result, const char16_t* path, uint64_t diskLimit,
              const TK::StreamBufferPool_Impl::Handle& pool, ICacheNotify* notify, bool load);
    void Write(uint32_t& result, const SampleHandle& sample);
    void Read(uint32_t& result, int64_t index, SampleHandle& sample);
    void Touch(uint32_t& result, int64_t index);
    void Remove(uint32_t& result, int64_t index);
    void Reset(uint32_t& result);
    void Close(uint32_t& result, bool discard);
    // No more notices go to the memory cache.
    void DetachNotify();

    void Write(uint32_t& result, const void* buffer, uint32_t count, uint32_t& written) override;
    void Read(uint32_t& result, void* buffer, uint32_t count, uint32_t& read) override;

    // Every entry in index order, under the lock.
    void ForEachEntry(const std::function<void(int64_t, const CacheRecord&)>& visit);
    uint64_t DiskTotal();
    bool IsEnabled();
    bool IsFileOpen();
    std::string DataPathUtf8();
    FreeSpace FreeSpaceCopy();

protected:
    int32_t Run(void* argument) override;

private:
    uint32_t LoadIndex(uint64_t indexOffset, uint32_t count);
    uint32_t Persist();
    // Removes an entry from the maps and the totals; the caller notifies.
    void Drop(EntryMap::iterator entry);
    void ResetLocked();
    uint32_t WriteRecord(CacheRecord& record);
    uint32_t ReadRecord(CacheRecord& record, TK::StreamBuffer_Impl::Handle& buffer,
                        SampleHandle& sample);
    bool Seek(uint64_t offset);
    bool TransferAll(bool write, void* buffer, uint32_t count);

    FreeSpace free_;
    uint64_t diskLimit_ = 0;
    uint64_t diskTotal_ = 0;
    TK::StreamBufferPool_Impl::Handle pool_;
    TK::FilePathPtr dataPath_;
    TK::FilePathPtr companionPath_;
    uint8_t fileOpen_ = 0;
    int file_ = -1;
    uint8_t enabled_ = 0;
    uint8_t threadRunning_ = 0;
    uint8_t waitingForDrain_ = 0;
    uint32_t inFlight_ = 0;
    std::deque<RecordPtr> writeQueue_;
    std::deque<RecordPtr> readQueue_;
    TK::AutoResetEvent workEvent_;
    TK::AutoResetEvent drainedEvent_;
    ICacheNotify* notify_ = nullptr;
};

// Creates a missing cache folder (and parents) owner-only; 0 when it is a
// folder afterwards, else an errno value.
int EnsureCacheFolder(const std::string& folder);

// Deletes a cache file (and releases the path); true when it was deleted.
bool DeleteCacheFile(TK::FilePathPtr& path);

}  // namespace CACHE
