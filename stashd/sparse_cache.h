#pragma once
// Sparse storage: every stream byte lies at its own offset in the data file, and the
// index is the set of cached runs (never overlapping, never touching).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "stashd/cache_storage.h"

namespace KRVD {

struct SparseRecord {
    static constexpr std::size_t Size = 16;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

class SparseCache : public CacheStorageI, public std::enable_shared_from_this<SparseCache> {
public:
    explicit SparseCache(std::uint64_t max_unbounded = DefaultMaxBody2);

    boost::system::error_code Store(RandomAccessFileI& file, std::uint64_t offset,
                                    std::uint64_t count, const ReplyBuffer& data) override;
    boost::system::error_code Fetch(RandomAccessFileI& file, std::uint64_t offset,
                                    std::uint64_t count, ReplyBuffer& buffer) override;
    boost::system::error_code Persist(std::ostream& stream, IndexHeader& header) override;
    boost::system::error_code UnPersist(std::istream& stream, const IndexHeader& header) override;
    std::uint64_t RecordBytesAfterStore() const override;
    std::uint64_t HeldEnd() const override;

    std::map<std::uint64_t, std::uint64_t> Runs() const;

    // Both with the run lock held. IsCached finds the run holding the whole range
    // (an empty range needs the run to hold the byte at `offset`).
    boost::system::error_code IsCached(std::uint64_t offset, std::uint64_t count,
                                       std::uint64_t& run_start, std::uint64_t& run_length) const;
    boost::system::error_code Reserve(std::uint64_t offset, std::uint64_t count);
    // KRVD 14 when the range overlaps a cached run (touching one is no overlap).
    boost::system::error_code CheckFree(std::uint64_t offset, std::uint64_t count) const;
    // The parts of the range no cached run holds, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Gaps(std::uint64_t offset,
                                                              std::uint64_t count) const;

private:
    void LogRuns() const;

    std::map<std::uint64_t, std::uint64_t> runs_;
    mutable std::mutex run_lock_;
    std::uint64_t max_unbounded_;
};

}  // namespace KRVD
