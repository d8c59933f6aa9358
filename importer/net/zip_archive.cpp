/*
 * Indexes a ZIP archive by walking its records from the first byte onwards, rather than starting
 * from the end record, and inflates single entries from that index. Parse keeps a reference to the
 * segment because the entries point into its buffer instead of copying from it; ParseBytes leaves
 * that lifetime to the caller. Extract keeps its inflate state on the stack and changes no member.
 */
#include "importer/net/zip_archive.h"

#include <zlib.h>

namespace HLS {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50u;
constexpr std::uint32_t kCentralHeader = 0x02014B50u;
constexpr std::uint32_t kEndRecord = 0x06054B50u;
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kEndFixed = 22;
constexpr std::uint16_t kDeflate = 8;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
    // Little-endian: the bytes 50 4B 03 04 read as 0x04034B50. The casts come before the shifts
    // because a byte would otherwise be shifted as a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

ZipArchive::~ZipArchive() {
    Clear();
}

void ZipArchive::Clear() {
    entries_.clear();
}

bool ZipArchive::Parse(CountedRef<Segment_Impl> segment) {
    segment_ = std::move(segment);
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    // A null segment or one without a buffer leaves both bounds null, and ParseBytes then returns
    // false.
    if (segment_ && segment_->data_buffer) {
        begin = segment_->data_buffer->Data();
        end = segment_->data_buffer->WritePosition();
    }
    return ParseBytes(begin, end);
}

bool ZipArchive::ParseBytes(const std::uint8_t* begin, const std::uint8_t* end) {
    begin_ = cursor_ = begin;
    end_ = end;
    bool end_seen = false;
    // Every record, with its name, extra field and body, must lie inside the bytes;
    // the walk stops at the first one that does not.
    auto fits = [this](std::size_t n) { return static_cast<std::size_t>(end_ - cursor_) >= n; };
    while (begin_ != nullptr && cursor_ < end_ && fits(4)) {
        const std::uint32_t signature = U32(cursor_);
        if (signature == kLocalHeader) {
            // An entry stored by another method ends the walk, so the result is false unless an
            // end record was already passed. Entries indexed up to here stay in the map.
            if (!fits(kLocalFixed) || U16(cursor_ + 8) != kDeflate) break;
            const std::size_t name = U16(cursor_ + 26), extra = U16(cursor_ + 28);
            const std::uint64_t size = U32(cursor_ + 18);
            const std::uint64_t span = kLocalFixed + name + extra + size;
            // The cursor advances only by a span that fits, so it never passes end_ and the
            // unsigned difference in fits cannot wrap.
            if (!fits(span)) break;
            ZipEntry& entry =
                entries_[std::string(reinterpret_cast<const char*>(cursor_ + kLocalFixed), name)];
            entry.flags = U16(cursor_ + 6);
            entry.crc32 = U32(cursor_ + 14);
            entry.compressed_size = size;
            entry.data = cursor_ + kLocalFixed + name + extra;
            entry.local_offset = static_cast<std::uint64_t>(cursor_ - begin_);
            cursor_ += span;
        } else if (signature == kCentralHeader) {
            if (!fits(kCentralFixed)) break;
            const std::size_t name = U16(cursor_ + 28), extra = U16(cursor_ + 30),
                              comment = U16(cursor_ + 32);
            const std::size_t span = kCentralFixed + name + extra + comment;
            if (!fits(span)) break;
            // The name joins this record to the one its local header made. If there was none, the
            // lookup creates an entry whose data is null, which Extract refuses.
            ZipEntry& entry =
                entries_[std::string(reinterpret_cast<const char*>(cursor_ + kCentralFixed), name)];
            entry.central_offset = static_cast<std::uint64_t>(cursor_ - begin_);
            cursor_ += span;
        } else if (signature == kEndRecord) {
            if (!fits(kEndFixed)) break;
            const std::size_t span = kEndFixed + U16(cursor_ + 20);
            if (!fits(span)) break;
            end_seen = true;
            cursor_ += span;
        } else {
            break;
        }
    }
    return end_seen && !entries_.empty();
}

bool ZipArchive::Extract(std::string_view path, Sink sink, void* context, void* manifest) const {
    // Only the last element is looked up, so "a/b/n00.ts" finds "n00.ts", while an entry stored
    // under a name with a slash is not found.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    auto found = entries_.find(name);
    if (found == entries_.end()) return false;
    const ZipEntry& entry = found->second;
    // An entry named only by the central directory has no bytes of its own.
    if (entry.data == nullptr || entry.compressed_size >= (1ull << 32)) return false;
    z_stream stream{};
    // Negative window bits select raw deflate, as ZIP bodies carry no zlib header or trailer; 15
    // allows the full 32 KB window.
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(entry.data);
    stream.avail_in = static_cast<uInt>(entry.compressed_size);
    std::uint8_t block[kBlock];
    uLong crc = crc32(0L, Z_NULL, 0);
    int result = Z_OK;
    do {
        stream.next_out = block;
        stream.avail_out = kBlock;
        result = inflate(&stream, Z_NO_FLUSH);
        // A broken stream leaves its error in result, which makes the return false. Blocks
        // inflated earlier have already gone to the sink.
        if (result != Z_OK && result != Z_STREAM_END) break;
        // An entry of 10000 bytes can arrive as 8192 and then 1808.
        const std::size_t produced = kBlock - stream.avail_out;
        if (produced != 0) {
            sink(context, manifest, block, produced);
            crc = crc32(crc, block, static_cast<uInt>(produced));
        }
        // No progress possible: the input ended inside the stream.
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            result = Z_DATA_ERROR;
            break;
        }
    } while (result != Z_STREAM_END);
    // Every way out of the loop comes through here, so the inflate state is always freed.
    inflateEnd(&stream);
    return result == Z_STREAM_END && crc == entry.crc32;
}

}  // namespace HLS
