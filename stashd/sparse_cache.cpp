/*
 * Tracks which bytes of a sparse data file are held, in a map from run start to run length. A
 * store works out which parts are missing, writes those and only then adds them to the map; a
 * fetch asks the map first and reads the file after. Persist and UnPersist carry the map through
 * an index stream as fixed-size records. Store and Fetch take run_lock_ for the map but not during
 * file access, and Store depends on its caller to run one store at a time.
 */
#include "stashd/sparse_cache.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/refusal_log.h"
#include "stashd/server_log.h"

namespace KRVD {

SparseCache::SparseCache(std::uint64_t max_unbounded) : max_unbounded_(max_unbounded) {}

std::map<std::uint64_t, std::uint64_t> SparseCache::Runs() const {
    std::lock_guard<std::mutex> g(run_lock_);
    return runs_;
}

// Finds the last run starting at or before the offset and tests its end; since runs never touch, a
// range not inside that one run is not fully held. A hit returns an empty error code, so callers
// read a false result as cached. With 0..99 held, (50, 50) hits and (50, 51) misses.
boost::system::error_code SparseCache::IsCached(std::uint64_t offset, std::uint64_t count,
                                                std::uint64_t& run_start,
                                                std::uint64_t& run_length) const {
    auto lb = runs_.lower_bound(offset);
    if (lb == runs_.end() || lb->first != offset) {
        if (lb == runs_.begin()) return InvalidCacheID;
        lb = std::prev(lb);
    }
    const std::uint64_t end = lb->first + lb->second;
    // The second test matters only for a count of 0: at offset 100 with 0..99 held, the first lets
    // the request through, though the run lacks byte 100.
    if (end < offset + count || end <= offset) return InvalidCacheID;
    run_start = lb->first;
    run_length = lb->second;
    return {};
}

// Only two neighbours need checking, because runs are sorted and disjoint: the one starting at or
// before the offset and the first one after it. The sum must not wrap, which Store and UnPersist
// ensure with RangeFits before they get here.
boost::system::error_code SparseCache::CheckFree(std::uint64_t offset, std::uint64_t count) const {
    auto next = runs_.upper_bound(offset);
    if (next != runs_.begin()) {
        const auto prev = std::prev(next);
        if (offset < prev->first + prev->second) return DuplicateCacheID;
    }
    if (next != runs_.end() && offset + count > next->first) return DuplicateCacheID;
    return {};
}

// Adds a free range and joins it to whichever neighbours it touches, so that no two runs ever
// touch. With 0..99 and 200..249 held, Reserve(100, 100) grows the first run to 200 bytes, meets
// the second and ends with the single run (0, 250).
boost::system::error_code SparseCache::Reserve(std::uint64_t offset, std::uint64_t count) {
    if (const auto overlap = CheckFree(offset, count)) return overlap;
    auto next = runs_.upper_bound(offset);
    if (next != runs_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += count;
            if (next != runs_.end() && prev->first + prev->second == next->first) {
                prev->second += next->second;
                runs_.erase(next);
            }
            return {};
        }
    }
    if (next != runs_.end() && offset + count == next->first) {
        const std::uint64_t merged = count + next->second;
        runs_.erase(next);
        runs_.emplace(offset, merged);
    } else {
        runs_.emplace(offset, count);
    }
    return {};
}

boost::system::error_code SparseCache::Store(RandomAccessFileI& file, std::uint64_t offset,
                                             std::uint64_t count, const ReplyBuffer& data) {
    last_store_written_ = 0;
    if (count == 0) return {};
    if (!RangeFits(offset, count) || count > data.length()) return MalformedCommand;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    {
        std::lock_guard<std::mutex> g(run_lock_);
        std::uint64_t start = 0, length = 0;
        if (!IsCached(offset, count, start, length)) {
            KRVD_LOG(debug) << "Segment @ " << offset << " appears to be cached already.";
            return {};
        }
        // Only the parts no run holds are written (the rest of a stream whose start is
        // cached): the bytes of a cached run were acknowledged and never change. Decided
        // before anything is written; only this cache's stores change the runs, one at a
        // time under its lock, so the answer holds until Reserve below.
        gaps = Gaps(offset, count);
    }
    std::uint64_t untold = 0;
    for (const auto& [at, n] : gaps) {
        if (const boost::system::error_code ec = file.SeekWrite(at)) {
            if (Refusals().Due("segment store seek", ec, untold))
                KRVD_LOG(error) << "Seek failed in segment store." << RefusalLog::Untold(untold);
            return CacheSeekError;
        }
        const std::uint8_t* bytes = data.data() + (at - offset);
        if (const boost::system::error_code ec = file.Write(bytes, static_cast<std::size_t>(n))) {
            if (Refusals().Due("segment store write", ec, untold))
                KRVD_LOG(error) << "Write failed in segment store." << RefusalLog::Untold(untold);
            return CacheWriteError;
        }
        KRVD_LOG(debug) << "Wrote " << n << " bytes to " << at << " (" << HexHead(bytes, n) << ")";
    }
    // The runs are entered only after every gap is written, so a failed seek or write leaves the
    // map as it was and no fetch is answered from half-written bytes.
    std::lock_guard<std::mutex> g(run_lock_);
    for (const auto& [at, n] : gaps) {
        if (const boost::system::error_code result = Reserve(at, n)) {
            if (Refusals().Due("reserve", result, untold))
                KRVD_LOG(error) << "Failed to reserve (" << at << "," << n << ")"
                                << RefusalLog::Untold(untold);
            return result;
        }
        last_store_written_ += n;
    }
    return {};
}

// Walks the runs with "at" as the first byte not yet accounted for. With 0..99 and 200..249 held,
// Gaps(50, 200) moves it to 100, yields (100, 100) and then jumps to 250, the end. Past the last
// run, the rest of the range is one gap.
std::vector<std::pair<std::uint64_t, std::uint64_t>> SparseCache::Gaps(std::uint64_t offset,
                                                                       std::uint64_t count) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    const std::uint64_t end = offset + count;
    std::uint64_t at = offset;
    auto run = runs_.upper_bound(offset);
    if (run != runs_.begin()) {
        const auto prev = std::prev(run);
        at = std::max(at, prev->first + prev->second);
    }
    for (; at < end; ++run) {
        const std::uint64_t next = run == runs_.end() ? end : std::min(run->first, end);
        if (next > at) gaps.emplace_back(at, next - at);
        if (run == runs_.end()) break;
        at = std::max(at, run->first + run->second);
    }
    return gaps;
}

boost::system::error_code SparseCache::Fetch(RandomAccessFileI& file, std::uint64_t offset,
                                             std::uint64_t count, ReplyBuffer& buffer) {
    KRVD_LOG(debug) << "Looking for cache segment @ " << offset;
    if (!RangeFits(offset, count)) return MalformedCommand;
    std::uint64_t start = 0, length = 0;
    boost::system::error_code cached;
    {
        std::lock_guard<std::mutex> g(run_lock_);
        cached = IsCached(offset, count, start, length);
    }
    if (cached) {
        KRVD_LOG(debug) << "Cache miss on " << count << " byte segment @ " << offset;
        return SegmentNotFound;
    }
    if (count == 0) {
        // The rest of the run from `offset` on; bytes past the run were never stored.
        count = start + length - offset;
        if (count > max_unbounded_) count = max_unbounded_;
        KRVD_LOG(debug) << "Unbounded segment. Returning cached size of " << count << " bytes";
    }
    return ReadIntoBuffer(file, offset, count, buffer);
}

void SparseCache::LogRuns() const {
    if (!LogEnabled(Severity::debug)) return;
    std::size_t n = 0;
    for (const auto& [start, length] : runs_)
        KRVD_LOG(debug) << n++ << "] " << start << ", " << length;
}

// Writes each run as start then length, 8 bytes each, in ascending order of start; UnPersist reads
// the same layout. The header's record count is set only on success, so after a failure it keeps
// its earlier value.
boost::system::error_code SparseCache::Persist(std::ostream& stream, IndexHeader& header) {
    boost::system::error_code result;
    LogRuns();
    MicroTimer timer;
    if (!runs_.empty()) {
        KRVD_LOG(debug) << "Storing " << runs_.size() << " segment records to index";
        std::uint8_t bytes[SparseRecord::Size];
        for (const auto& [start, length] : runs_) {
            PutU64(bytes, start);
            PutU64(bytes + 8, length);
            stream.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
            if (!stream) {
                result = CacheWriteError;
                break;
            }
        }
    }
    if (result) {
        KRVD_LOG(error) << "SparseCache Persist() failed.";
    } else {
        header.record_count = runs_.size();
        KRVD_LOG(info) << "SparseCache Persist() successful.";
    }
    KRVD_LOG(debug) << "SparseCache Persist() took " << timer.Elapsed() << "us";
    return result;
}

// Loading goes through Reserve, so overlapping records are refused and touching ones merge, and
// the map may end up with fewer runs than record_count. A bad or missing record discards the whole
// map: the cache starts empty rather than with part of its index.
boost::system::error_code SparseCache::UnPersist(std::istream& stream, const IndexHeader& header) {
    boost::system::error_code result;
    MicroTimer timer;
    KRVD_LOG(debug) << "Loading " << header.record_count << " segment records from index";
    std::uint8_t bytes[SparseRecord::Size];
    std::lock_guard<std::mutex> g(run_lock_);
    for (std::uint64_t i = 0; i < header.record_count; ++i) {
        stream.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
        if (!stream) {
            result = InvalidCacheIndexFile;
            break;
        }
        const std::uint64_t start = GetU64(bytes);
        const std::uint64_t length = GetU64(bytes + 8);
        // A zero length would enter a run that holds nothing, and a wrapping range would defeat
        // the comparisons in CheckFree.
        if (length == 0 || !RangeFits(start, length)) {
            result = InvalidCacheIndexFile;
            break;
        }
        result = Reserve(start, length);
        if (result) break;
    }
    if (result) {
        runs_.clear();
        KRVD_LOG(warning) << "UnPersist() failed. Empty cache.";
    } else {
        KRVD_LOG(debug) << "Successfully re-loaded " << runs_.size() << " index records.";
        LogRuns();
    }
    KRVD_LOG(debug) << "SparseCache UnPersist() took " << timer.Elapsed() << "us";
    return result;
}

// A store covers one contiguous range, so it adds at most one run and may merge several. With two
// runs held, the answer is room for three records, 48 bytes.
std::uint64_t SparseCache::RecordBytesAfterStore() const {
    std::lock_guard<std::mutex> g(run_lock_);
    return (runs_.size() + 1) * SparseRecord::Size;
}

// Sorted, disjoint runs make the last one's end the highest; bytes below it may still be missing.
std::uint64_t SparseCache::HeldEnd() const {
    std::lock_guard<std::mutex> g(run_lock_);
    return runs_.empty() ? 0 : runs_.rbegin()->first + runs_.rbegin()->second;
}

}  // namespace KRVD
