#pragma once

#include <cstdint>

#include "framework/core/text_util.h"

// The 12-byte record header of the SBP encapsulation, as both of its readers
// (the transport's stream socket and the importer's playback socket) decode
// it: stream identifier, record type and record length (the whole record with
// the header, before padding), little-endian, read byte by byte.
struct SBPRecordHeader {
    static constexpr std::uint32_t kSize = 12;

    std::uint32_t streamId = 0;
    std::uint32_t type = 0;
    std::uint32_t length = 0;

    static SBPRecordHeader Decode(const std::uint8_t* bytes) {
        return {ReadLE32(bytes), ReadLE32(bytes + 4), ReadLE32(bytes + 8)};
    }
    // Bytes that follow the body up to the next multiple of 4 of the length.
    std::uint64_t Padding() const {
        const std::uint64_t padded = (static_cast<std::uint64_t>(length) + 3) & ~std::uint64_t{3};
        return padded - length;
    }
};
