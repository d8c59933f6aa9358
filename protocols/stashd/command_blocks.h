#pragma once
// The data blocks carried in body 2 of administrative commands and in their replies:
// building them, and reading them with every offset, length and text checked against
// the bytes at hand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KRVD {

using Bytes = std::vector<std::uint8_t>;

enum CommandType : std::int32_t {
    CommandQueryCaches = 0,
    CommandDropCache = 1,
    CommandGetConfigurationMap = 2,
    CommandGetParameter = 3,
    CommandSetParameter = 4,
    CommandWriteConfiguration = 5,
    CommandBarrier = 6,
    CommandGetParameters = 7,
    CommandSetParameters = 8,
};

constexpr std::size_t CommandHeadSize = 24;

inline std::uint64_t RoundUp8(std::uint64_t n) {
    return (n + 7) & ~std::uint64_t{7};
}

// The 24-byte command head: data-block offset and command type.
Bytes CommandHead(std::int32_t type, std::uint64_t data_offset = CommandHeadSize);

// Where a command's data block starts in body 2: past the head and inside the body.
// None when the head says otherwise.
std::optional<std::uint64_t> DataBlockOffset(const std::uint8_t* body, std::uint64_t size);

// The zero-terminated text of exactly `length` bytes (zero byte included) at `at`.
std::optional<std::string> TextAt(const std::uint8_t* body, std::uint64_t size, std::uint64_t at,
                                  std::uint64_t length);

// Command 0 reply.
struct CacheListRecord {
    std::uint32_t cache_id = 0;
    std::uint64_t byte_size = 0;
    std::uint64_t access_time = 0;
    std::uint32_t idle = 0;
    std::string key;
};
struct CacheList {
    std::uint64_t total_bytes = 0;
    std::uint32_t storage_mode = 0;
    std::vector<CacheListRecord> records;
};
std::uint64_t CacheListLength(const std::vector<CacheListRecord>& records);
// Writes the block into `out`, which holds CacheListLength bytes.
void WriteCacheList(std::uint32_t storage_mode, const std::vector<CacheListRecord>& records,
                    std::uint8_t* out);
std::optional<CacheList> ReadCacheList(const std::uint8_t* block, std::uint64_t size);

// Command 1 request and reply: the drop list block.
struct DropRecord {
    std::string key;
    std::uint64_t error_word = 0;
    std::uint64_t record_at = 0;  // position of the record in the bytes read
};
Bytes DropListRequest(const std::vector<std::string>& keys);  // whole body 2
// Reads the block at `at` in `body` (positions count from the start of `body`).
std::optional<std::vector<DropRecord>> ReadDropList(const std::uint8_t* body, std::uint64_t size,
                                                    std::uint64_t at);

// Command 7 request.
struct ParameterId {
    std::string group;
    std::string name;
};
Bytes ParameterRequest(const std::vector<ParameterId>& ids);  // whole body 2
std::optional<std::vector<ParameterId>> ReadParameterRequest(const std::uint8_t* body,
                                                             std::uint64_t size, std::uint64_t at);

// Command 7 reply and command 8 request.
struct ParameterValue {
    std::string group;
    std::string name;
    std::optional<std::string> value;  // none: value length 0
    std::uint64_t error_word = 0;
};
std::uint64_t ParameterValuesLength(const std::vector<ParameterValue>& values);
// Writes the block into `out` (ParameterValuesLength bytes); positions round from `out`.
void WriteParameterValues(const std::vector<ParameterValue>& values, std::uint8_t* out);
Bytes ParameterValuesRequest(const std::vector<ParameterValue>& values);  // whole body 2
std::optional<std::vector<ParameterValue>> ReadParameterValues(const std::uint8_t* body,
                                                               std::uint64_t size,
                                                               std::uint64_t at);

}  // namespace KRVD
