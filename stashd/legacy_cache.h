#pragma once
// Sequential storage: every stored range is appended to the data file in arrival order,
// and the index maps stream ranges to their place in the file.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include "stashd/cache_storage.h"

namespace KRVD {

struct LegacyRecord {
    static constexpr std::size_t Size = 24;
    std::uint64_t sP = 0;  // stream offset of the first byte
    std::int64_t fP = 0;   // data-file offset of the first byte
    std::uint64_t sB = 0;  // byte count

    void Encode(std::uint8_t* out) const;
    static LegacyRecord Decode(const std::uint8_t* in);
};

std::ostream& operator<<(std::ostream& os, const LegacyRecord& r);

class LegacyCache : public CacheStorageI, public std::enable_shared_from_this<LegacyCache> {
public:
    explicit LegacyCache(std::uint64_t max_unbounded = DefaultMaxBody2);
    ~LegacyCache() override;

    boost::system::error_code Store(RandomAccessFileI& file, std::uint64_t offset,
                                    std::uint64_t count, const ReplyBuffer& data) override;
    boost::system::error_code Fetch(RandomAccessFileI& file, std::uint64_t offset,
                                    std::uint64_t count, ReplyBuffer& buffer) override;
    boost::system::error_code Persist(std::ostream& stream, IndexHeader& header) override;
    boost::system::error_code UnPersist(std::istream& stream, const IndexHeader& header) override;
    std::uint64_t RecordBytesAfterStore() const override;
    std::uint64_t HeldEnd() const override;

    std::int64_t write_position() const { return write_position_; }
    // Copies of the records in stream-offset order.
    std::map<std::uint64_t, LegacyRecord> Records() const;

private:
    using Index = std::map<std::uint64_t, LegacyRecord*>;
    void Clear();
    void LogIndex() const;

    Index index_;
    std::int64_t write_position_ = 0;
    std::uint64_t max_unbounded_;
};

}  // namespace KRVD
