#pragma once
// How a segment cache places stream bytes in its data file and indexes them: the
// interface of the two storage strategies, the head of the index file, and helpers
// they share.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include <boost/system/error_code.hpp>

#include "protocols/stashd/parser.h"
#include "protocols/stashd/reply_buffer.h"
#include "stashd/random_access_file.h"

namespace KRVD {

// The first 32 bytes of an index file.
struct IndexHeader {
    static constexpr std::uint32_t Magic = 0x6B72766E;  // the bytes "nvrk"
    static constexpr std::size_t Size = 32;

    // The layout, at byte 4: 0 in indexes written before held bytes were checked against
    // the stream's length (their runs may pass the length: a run stored at a range's
    // offset, or a prefix joined to the rest of another length); 1 in those written
    // before the stream's record (validators, freshness) followed the head (their bytes
    // cannot be told from another version of the resource). Both are dropped. Layout 2
    // has the record (protocols/stashd/stream_record.h) between the head and the runs.
    static constexpr std::uint32_t CurrentLayout = 2;

    std::uint32_t magic = 0;
    std::uint32_t layout = CurrentLayout;
    std::uint64_t record_count = 0;
    std::uint16_t storage_mode = 0;
    // The stream's whole length, at byte 24; 0 when not known (the runs held are then
    // bytes of the stream, never taken as all of it).
    std::uint64_t stream_length = 0;

    void Encode(std::uint8_t* out) const;
    static IndexHeader Decode(const std::uint8_t* in);
};

enum StorageMode : std::int32_t { Sequential = 0, Sparse = 1 };

class CacheStorageI {
public:
    virtual ~CacheStorageI() = default;
    virtual boost::system::error_code Store(RandomAccessFileI& file, std::uint64_t offset,
                                            std::uint64_t count, const ReplyBuffer& data) = 0;
    // `count` 0 asks for the cached bytes from `offset` to the end of the range holding it
    // (the segment cache asks only for bounded ranges).
    virtual boost::system::error_code Fetch(RandomAccessFileI& file, std::uint64_t offset,
                                            std::uint64_t count, ReplyBuffer& buffer) = 0;
    virtual boost::system::error_code Persist(std::ostream& stream, IndexHeader& header) = 0;
    virtual boost::system::error_code UnPersist(std::istream& stream,
                                                const IndexHeader& header) = 0;
    // The most bytes of records Persist writes once one more range is stored (a store
    // adds one record at most).
    virtual std::uint64_t RecordBytesAfterStore() const = 0;
    // The stream position just past the last byte held; 0 when nothing is.
    virtual std::uint64_t HeldEnd() const = 0;

    // Bytes the last Store wrote to the data file: 0 when the range was cached already.
    std::uint64_t last_store_written() const { return last_store_written_; }

protected:
    std::uint64_t last_store_written_ = 0;
};

// Largest stream position plus one that a range may reach: file positions are signed.
constexpr std::uint64_t MaxStreamEnd = 0x7FFFFFFFFFFFFFFFull;

// True when [offset, offset + count) neither wraps nor passes MaxStreamEnd.
inline bool RangeFits(std::uint64_t offset, std::uint64_t count) {
    return offset <= MaxStreamEnd && count <= MaxStreamEnd - offset;
}

// The first nine bytes of `data` (fewer when count is smaller) as "AB,CD,..".
std::string HexHead(const std::uint8_t* data, std::uint64_t count);

// Reads `count` bytes at `position` into `buffer`, growing it, and sets its length;
// the texts and results are those of a cache fetch.
boost::system::error_code ReadIntoBuffer(RandomAccessFileI& file, std::uint64_t position,
                                         std::uint64_t count, ReplyBuffer& buffer);

class MicroTimer {
public:
    MicroTimer() : start_(std::chrono::steady_clock::now()) {}
    long long Elapsed() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace KRVD
