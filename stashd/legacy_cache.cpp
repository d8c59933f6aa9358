/*
 * Appends every newly stored range to the end of one data file and finds it again through a map
 * from stream offset to record. Store checks the range, writes at write_position_ and only then
 * changes the index, either replacing, lengthening or adding a record. Fetch looks up the record
 * that covers an offset and turns the stream offset into a file position. Persist and UnPersist
 * carry the records through the index stream, and loading also moves write_position_ past the last
 * byte a record claims. Records live in pool blocks that the map owns by raw pointer.
 */
#include "stashd/legacy_cache.h"

#include <algorithm>
#include <istream>

#include <boost/pool/singleton_pool.hpp>

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/refusal_log.h"
#include "stashd/server_log.h"

namespace KRVD {

namespace {

// Process-wide pool of record blocks, guarded by its own mutex.
struct LegacyRecordPoolTag {};
using RecordPool = boost::singleton_pool<LegacyRecordPoolTag, sizeof(LegacyRecord)>;

// The record is built by placement new in a raw pool block, so it must go back through FreeRecord
// and never through delete.
LegacyRecord* NewRecord(const LegacyRecord& value) {
    void* block = RecordPool::malloc();
    // The pool reports exhaustion with a null pointer, which is turned into the usual exception
    // here.
    if (!block) throw std::bad_alloc();
    return new (block) LegacyRecord(value);
}

// The destructor is run by hand because the pool takes back memory only and knows nothing of the
// object in it.
void FreeRecord(LegacyRecord* r) {
    r->~LegacyRecord();
    RecordPool::free(r);
}

}  // namespace

// Fixed layout of 24 bytes: sP at 0, fP at 8, sB at 16. Decode reads the same offsets, so the two
// must change together.
void LegacyRecord::Encode(std::uint8_t* out) const {
    PutU64(out, sP);
    PutU64(out + 8, static_cast<std::uint64_t>(fP));
    PutU64(out + 16, sB);
}

LegacyRecord LegacyRecord::Decode(const std::uint8_t* in) {
    LegacyRecord r;
    r.sP = GetU64(in);
    // A stored value with the top bit set comes out negative here; UnPersist refuses such a
    // record.
    r.fP = static_cast<std::int64_t>(GetU64(in + 8));
    r.sB = GetU64(in + 16);
    return r;
}

// sE is the end just past the last byte: sP=100 and sB=50 print sE=150.
std::ostream& operator<<(std::ostream& os, const LegacyRecord& r) {
    return os << "[sP=" << r.sP << ",sB=" << r.sB << ",fP=" << r.fP << ",sE=" << r.sP + r.sB << "]";
}

LegacyCache::LegacyCache(std::uint64_t max_unbounded) : max_unbounded_(max_unbounded) {}

LegacyCache::~LegacyCache() {
    Clear();
}

// Frees the blocks before the map forgets their pointers. write_position_ is left as it is, so
// later stores still append after the earlier bytes.
void LegacyCache::Clear() {
    for (auto& [key, record] : index_) FreeRecord(record);
    index_.clear();
}

// Returns records by value, so the result stays valid after the pool blocks are freed.
std::map<std::uint64_t, LegacyRecord> LegacyCache::Records() const {
    std::map<std::uint64_t, LegacyRecord> out;
    for (const auto& [key, record] : index_) out.emplace(key, *record);
    return out;
}

void LegacyCache::LogIndex() const {
    // Tested once up front, so that a large index is not walked when trace output is off.
    if (!LogEnabled(Severity::trace)) return;
    for (const auto& [key, record] : index_) KRVD_LOG(trace) << *record;
}

boost::system::error_code LegacyCache::Store(RandomAccessFileI& file, std::uint64_t offset,
                                             std::uint64_t count, const ReplyBuffer& data) {
    // Stays 0 on each early return, also when the range is already cached and the store succeeds
    // without writing.
    last_store_written_ = 0;
    if (count == 0) return {};
    std::uint64_t file_end = 0;
    // The range must fit in the stream, in the supplied buffer and in the data file. This comes
    // before the signed additions and casts below, which rely on it.
    if (!RangeFits(offset, count) || count > data.length() ||
        !AddFits(static_cast<std::uint64_t>(write_position_), count, file_end) ||
        file_end > MaxStreamEnd) {
        return MalformedCommand;
    }
    // The first record starting at or after `offset`; the one before it is the only other record
    // looked at.
    const auto lb = index_.lower_bound(offset);
    // A longer range from a cached range's start (the rest of a stream whose start is
    // cached) is written anew and takes the record's place.
    LegacyRecord* same = lb != index_.end() && lb->first == offset ? lb->second : nullptr;
    if (same != nullptr && same->sB >= count) return {};
    LegacyRecord* prev = nullptr;
    if (same == nullptr && !index_.empty() && lb != index_.begin()) {
        prev = std::prev(lb)->second;
        // With a record covering 0 to 100, a store of 50 bytes at 20 ends at 70 and is skipped. A
        // store of 100 bytes at 50 ends at 150 and is written whole, overlap included.
        if (prev->sP + prev->sB >= offset + count) {
            KRVD_LOG(debug) << "Segment @ " << offset << " appears to be cached already.";
            return {};
        }
    }
    KRVD_LOG(debug) << "Seeking to " << write_position_ << " for cache write of segment @ "
                    << offset;
    std::uint64_t untold = 0;
    if (const boost::system::error_code ec =
            file.SeekWrite(static_cast<std::uint64_t>(write_position_))) {
        if (Refusals().Due("segment store seek", ec, untold))
            KRVD_LOG(error) << "Seek failed in segment store." << RefusalLog::Untold(untold);
        return CacheSeekError;
    }
    // A failure returns before the index and write_position_ change, so the next store seeks to
    // the same place and writes over the partial bytes.
    if (const boost::system::error_code ec =
            file.Write(data.data(), static_cast<std::size_t>(count))) {
        if (Refusals().Due("segment store write", ec, untold))
            KRVD_LOG(error) << "Write failed in segment store." << RefusalLog::Untold(untold);
        return CacheWriteError;
    }
    KRVD_LOG(debug) << "Wrote " << count << " bytes to " << write_position_ << " [=>"
                    << write_position_ + static_cast<std::int64_t>(count) << "] ("
                    << HexHead(data.data(), count) << ")";
    // Only the record is redirected; the shorter copy stays in the data file with this record no
    // longer pointing at it.
    if (same != nullptr) {
        *same = LegacyRecord{offset, write_position_, count};
        KRVD_LOG(debug) << "Longer " << count << " byte segment replaces record " << *same;
    } else if (prev && prev->sP + prev->sB == offset &&
               prev->fP + static_cast<std::int64_t>(prev->sB) == write_position_) {
        // Merging needs the range to follow on in the stream and in the file, because Fetch uses
        // one linear step for a whole record. A record with sP=0, fP=0, sB=100 grows to 150 when
        // 50 bytes at offset 100 are written at file position 100; at position 180 they need their
        // own record.
        prev->sB += count;
        KRVD_LOG(debug) << "Contiguous " << count << " byte segment added to record " << *prev;
    } else {
        LegacyRecord* record = NewRecord({offset, write_position_, count});
        index_.emplace(offset, record);
        KRVD_LOG(debug) << "Discontiguous " << count << " byte segment added as new record "
                        << static_cast<const void*>(record);
    }
    write_position_ += static_cast<std::int64_t>(count);
    last_store_written_ = count;
    return {};
}

boost::system::error_code LegacyCache::Fetch(RandomAccessFileI& file, std::uint64_t offset,
                                             std::uint64_t count, ReplyBuffer& buffer) {
    // An empty index answers before the range is checked, so even a malformed range is a plain
    // miss here.
    if (index_.empty()) return SegmentNotFound;
    if (!RangeFits(offset, count)) return MalformedCommand;
    KRVD_LOG(debug) << "Looking for cache segment @ " << offset;
    const auto lb = index_.lower_bound(offset);
    if (lb != index_.end()) {
        KRVD_LOG(trace) << "lower_bound returned valid record @ " << lb->first;
    } else {
        KRVD_LOG(trace) << "lower_bound returned end()";
    }
    const LegacyRecord* hit = nullptr;
    // A zero `count` asks for whatever is held from `offset` on, and any record starting there
    // satisfies it.
    if (lb != index_.end() && lb->first == offset) {
        if (lb->second->sB >= count) {
            hit = lb->second;
            KRVD_LOG(trace) << "Direct hit on cached segment " << static_cast<const void*>(hit);
        }
    } else {
        if (lb != index_.end()) {
            KRVD_LOG(trace) << "Segment '>'. Trying previous... "
                            << static_cast<const void*>(lb->second);
        } else {
            KRVD_LOG(trace) << "Segment end(). Trying previous record in map of size "
                            << index_.size();
        }
        if (lb != index_.begin()) {
            const LegacyRecord* prev = std::prev(lb)->second;
            // A bounded fetch needs the whole range inside the record; an unbounded one
            // needs at least the byte at `offset`.
            const std::uint64_t end = prev->sP + prev->sB;
            // For a record covering 0 to 100, an unbounded fetch at 40 passes and yields 60 bytes.
            // One at 100 passes the first test, since 100 is not below 100, and is rejected only
            // by the second.
            if (end < offset + count || (count == 0 && end == offset)) {
                KRVD_LOG(trace) << "Segment rejected as early or too short for " << offset << " "
                                << *prev;
            } else {
                hit = prev;
            }
        }
    }
    if (!hit) {
        KRVD_LOG(debug) << "Cache miss on " << count << " byte segment @ " << offset;
        return SegmentNotFound;
    }
    KRVD_LOG(debug) << "Cache hit on " << count << " byte segment @ " << offset << " " << *hit;
    // The distance into the record is the same in stream and file: sP=100, fP=4096 and offset 150
    // give position 4146.
    const std::uint64_t position = static_cast<std::uint64_t>(hit->fP) + (offset - hit->sP);
    if (count == 0) {
        // The rest of the record from `offset` on, never bytes of whatever follows it.
        count = hit->sB - (offset - hit->sP);
        // The cap applies to unbounded fetches alone; a bounded one keeps the count it asked for.
        if (count > max_unbounded_) count = max_unbounded_;
        KRVD_LOG(debug) << "Unbounded segment. Returning cached size of " << count << " bytes";
    }
    return ReadIntoBuffer(file, position, count, buffer);
}

// Writes the records in stream-offset order, 24 bytes each, and sets the header's record count
// only when all were written. On failure the stream may already hold some of them and the count is
// untouched.
boost::system::error_code LegacyCache::Persist(std::ostream& stream, IndexHeader& header) {
    boost::system::error_code result;
    LogIndex();
    MicroTimer timer;
    if (!index_.empty()) {
        KRVD_LOG(debug) << "Storing " << index_.size() << " segment records to index";
        std::uint8_t bytes[LegacyRecord::Size];
        for (const auto& [key, record] : index_) {
            record->Encode(bytes);
            stream.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
            if (!stream) {
                result = CacheWriteError;
                break;
            }
        }
    }
    if (result) {
        KRVD_LOG(error) << "LegacyCache Persist() failed.";
    } else {
        header.record_count = index_.size();
        KRVD_LOG(info) << "LegacyCache Persist() successful.";
    }
    KRVD_LOG(debug) << "LegacyCache Persist() took " << timer.Elapsed() << "us";
    return result;
}

// Reads as many records as the header announces. One short read or bad record fails the whole load
// and empties the index, so no partly loaded index is used.
boost::system::error_code LegacyCache::UnPersist(std::istream& stream, const IndexHeader& header) {
    boost::system::error_code result;
    MicroTimer timer;
    KRVD_LOG(debug) << "Loading " << header.record_count << " segment records from index";
    std::uint8_t bytes[LegacyRecord::Size];
    for (std::uint64_t i = 0; i < header.record_count; ++i) {
        stream.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
        if (!stream) {
            result = InvalidCacheIndexFile;
            break;
        }
        const LegacyRecord r = LegacyRecord::Decode(bytes);
        std::uint64_t file_end = 0;
        // Empty records, negative file offsets and sums that overflow are refused, since Fetch
        // adds these values without checking them again.
        if (r.sB == 0 || r.fP < 0 || !RangeFits(r.sP, r.sB) ||
            !AddFits(static_cast<std::uint64_t>(r.fP), r.sB, file_end) || file_end > MaxStreamEnd) {
            result = InvalidCacheIndexFile;
            break;
        }
        // The first record for an offset wins. Looking before allocating matters: a refused
        // emplace would leave a pool block that nothing frees.
        if (index_.find(r.sP) == index_.end()) index_.emplace(r.sP, NewRecord(r));
        KRVD_LOG(trace) << "LegacyCache unpersisted " << r.sB << " byte segment @ " << r.sP
                        << " as new record ";
        // Records come in stream order, not file order, so the furthest end is kept. Ends of 150
        // and then 100 leave the position at 150, and new stores overwrite neither range.
        if (static_cast<std::int64_t>(file_end) > write_position_) {
            write_position_ = static_cast<std::int64_t>(file_end);
        }
    }
    if (result) {
        Clear();
        KRVD_LOG(warning) << "UnPersist() failed. Empty cache.";
    } else {
        KRVD_LOG(debug) << "Successfully re-loaded " << index_.size() << " index records.";
        LogIndex();
    }
    KRVD_LOG(debug) << "LegacyCache UnPersist() took " << timer.Elapsed() << "us";
    return result;
}

// One store adds at most one record, so this is the upper bound: with 3 records it gives 96 bytes.
std::uint64_t LegacyCache::RecordBytesAfterStore() const {
    return (index_.size() + 1) * LegacyRecord::Size;
}

// The last record need not reach furthest: with ranges 50 to 60 and 0 to 200 the answer is 200. An
// empty index gives 0.
std::uint64_t LegacyCache::HeldEnd() const {
    std::uint64_t end = 0;
    for (const auto& [key, record] : index_) end = std::max(end, record->sP + record->sB);
    return end;
}

}  // namespace KRVD
