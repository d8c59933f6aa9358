#pragma once
// One file of the disk cache: the byte ranges of one resource URL that were loaded,
// back to back in the order they were written, with an in-memory index from range
// start to place in the file. Contiguous ranges merge into one index entry. The file
// knows the resource's whole length once an answer told it, and serves the whole only
// when one entry holds all of it. Ranges of one version only are joined, as the cache
// server does (stashd/segment_cache.h): an answer of other validators replaces what is
// kept, unless its bytes are kept already and equal, or were kept under those validators
// before (a copy of the same file on its server, servers of a pool): its validators are
// then the file's, and the earlier ones are kept beside them (at most three); one whose
// length contradicts what is kept (another length, or entries past it) empties the file;
// one without a length is not kept over ranges of a known one. Asked for the version the
// import confirmed, bytes of another version are a miss.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "importer/net/cache_interface.h"
#include "importer/net/resource_version.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_lock.h"

namespace HLS {

constexpr std::uint32_t kInvalidCacheFolder = 0xB2E70007u;  // "Invalid cache folder location"

class SegmentCache final : public ICache {
public:
    struct Entry {
        std::int64_t start;
        std::int64_t place;
        std::int64_t length;
    };

    SegmentCache() = default;
    ~SegmentCache() override;
    SegmentCache(const SegmentCache&) = delete;
    SegmentCache& operator=(const SegmentCache&) = delete;

    // Creates (or cuts to nothing) folder/Cache_<n>, owner-only.
    std::uint32_t Open(const std::string& folder, std::int32_t n, TK::StreamBufferPool_Impl* pool);
    std::uint32_t Get(Segment_Impl& segment) override;
    std::uint32_t Put(Segment_Impl& segment) override;
    // Closes and deletes the file.
    std::uint32_t Close() override;

    bool failed = false;
    const std::string& Path() const { return path_; }
    std::map<std::int64_t, Entry> Index();
    std::int64_t EndOfData() const { return end_; }
    // The resource's whole length; 0 while no answer told it.
    std::uint64_t ResourceLength() const { return total_; }

private:
    // The entry starting before `start` (the greatest start below it), or none.
    const Entry* Before(std::int64_t start) const;
    // The resource position just past the last byte kept.
    std::uint64_t KeptEnd() const;
    // Forgets every entry and cuts the file to nothing (closed when it cannot be cut).
    void Drop();
    // Whether `version` is the kept one or one kept beside it.
    bool Knows(const ResourceVersion& version) const;
    // Makes `version` the kept one, the kept one beside it.
    void Learn(const ResourceVersion& version);
    // Whether the segment's bytes, placed at `start`, are kept and equal.
    bool HoldsTheseBytes(std::int64_t start, Segment_Impl& segment);

    std::string path_;
    int fd_ = -1;
    std::int64_t end_ = 0;
    std::uint64_t total_ = 0;
    // The version of the ranges kept, and until when they may be used without asking.
    ResourceVersion version_;
    std::vector<ResourceVersion> others_;  // other validators of the same bytes, last first
    std::uint64_t fresh_until_ = 0;
    TK::CriticalSection lock_;
    std::map<std::int64_t, Entry> index_;
    TK::StreamBufferPool_Impl::Handle pool_;
};

}  // namespace HLS
