/*
 * Converts the index head to and from its fixed byte form, and puts a cached segment into a reply.
 * A read first moves the file's read position, then takes one of two paths. A reply that accepts
 * file ranges gets the shared file with a position and a count, so no bytes are copied here;
 * otherwise the bytes are read into the reply's own memory. The reply's range or length is set
 * only once the checks on that path have passed.
 */
#include "stashd/cache_storage.h"

#include <cstring>

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/positioned_reader.h"
#include "stashd/server_log.h"

namespace KRVD {

void IndexHeader::Encode(std::uint8_t* out) const {
    // Bytes 18 to 23 belong to no field, so clearing the block first keeps them zero and equal
    // headers give equal bytes.
    std::memset(out, 0, Size);
    PutU32(out, magic);
    PutU32(out + 4, layout);
    PutU64(out + 8, record_count);
    PutU16(out + 16, storage_mode);
    PutU64(out + 24, stream_length);
}

IndexHeader IndexHeader::Decode(const std::uint8_t* in) {
    IndexHeader h;
    // Nothing is compared here: magic and layout come back as found, for the caller to judge.
    h.magic = GetU32(in);
    h.layout = GetU32(in + 4);
    h.record_count = GetU64(in + 8);
    h.storage_mode = GetU16(in + 16);
    h.stream_length = GetU64(in + 24);
    return h;
}

std::string HexHead(const std::uint8_t* data, std::uint64_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // A count of 0 never touches data; the two bytes 0A FF give "0A,FF".
    const std::uint64_t n = count < 9 ? count : 9;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

boost::system::error_code ReadIntoBuffer(RandomAccessFileI& file, std::uint64_t position,
                                         std::uint64_t count, ReplyBuffer& buffer) {
    KRVD_LOG(debug) << "Seeking to " << position << " for read";
    if (file.SeekRead(position)) {
        KRVD_LOG(error) << "Read seek failed.";
        return CacheSeekError;
    }
    // The reply sends the range from the file itself; bytes the file lacks are a read
    // error now, not a short reply later.
    if (const auto shared = buffer.accepts_file_ranges() ? file.shared_file() : nullptr) {
        if (!shared->Holds(position, count)) {
            KRVD_LOG(error) << "Read error on cache file: " << count << " bytes at " << position
                            << " are past its end.";
            return CacheReadError;
        }
        buffer.SetFileRange(shared, position, static_cast<std::size_t>(count));
        return {};
    }
    // Space must exist before Read writes to data(), and the length is set only after both
    // succeed.
    if (!buffer.Reserve(static_cast<std::size_t>(count)) ||
        file.Read(buffer.data(), static_cast<std::size_t>(count))) {
        KRVD_LOG(error) << "Read error on cache file.";
        return CacheReadError;
    }
    KRVD_LOG(debug) << "Read segment successfully (" << HexHead(buffer.data(), count) << ")";
    buffer.set_length(static_cast<std::size_t>(count));
    return {};
}

}  // namespace KRVD
