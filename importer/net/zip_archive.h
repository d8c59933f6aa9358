#pragma once
// The reader of a preload archive: a ZIP archive of deflated entries loaded into one
// segment. Parse indexes the entries once; Extract inflates one entry on demand, in
// blocks, into a sink.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "importer/net/segment.h"

namespace HLS {

struct ZipEntry {
    const std::uint8_t* data = nullptr;  // the compressed bytes, inside the archive
    std::uint64_t compressed_size = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t local_offset = 0;
    std::uint64_t central_offset = 0;
};

class ZipArchive {
public:
    // Receives the inflated bytes of an entry, at most kBlock at a time.
    using Sink = void (*)(void* context, void* manifest, const std::uint8_t* bytes,
                          std::size_t count);
    static constexpr std::size_t kBlock = 8192;

    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Walks the archive held by the segment (consuming the caller's reference); true
    // when the end record was seen and at least one entry exists.
    bool Parse(CountedRef<Segment_Impl> segment);
    // The same over bytes that outlive the archive.
    bool ParseBytes(const std::uint8_t* begin, const std::uint8_t* end);
    // Inflates the entry named by the path's last element; true when the stream ended
    // and its CRC-32 matched (the sink has every inflated byte either way).
    bool Extract(std::string_view path, Sink sink, void* context, void* manifest) const;
    void Clear();

    const std::map<std::string, ZipEntry>& Entries() const { return entries_; }

private:
    std::map<std::string, ZipEntry> entries_;
    CountedRef<Segment_Impl> segment_;
    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* cursor_ = nullptr;
};

}  // namespace HLS
