#pragma once

#include <cstdint>

// The 12-byte record header of the SBP encapsulation: stream identifier,
// record type and record length (the whole record with the header, before
// padding), little-endian, read byte by byte.
struct SBPRecordHeader {
    static constexpr std::uint32_t kSize = 12;

    std::uint32_t streamId = 0;
    std::uint32_t type = 0;
    std::uint32_t length = 0;

    // Little-endian words read byte by byte (no alignment needed).
    static std::uint32_t Word(const std::uint8_t* bytes) {
        return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    }
    static std::uint64_t Long(const std::uint8_t* bytes) {
        return std::uint64_t{Word(bytes)} | std::uint64_t{Word(bytes + 4)} << 32;
    }
    static SBPRecordHeader Decode(const std::uint8_t* bytes) {
        return {Word(bytes), Word(bytes + 4), Word(bytes + 8)};
    }
    // Bytes that follow the body up to the next multiple of 4 of the length.
    std::uint64_t Padding() const {
        const std::uint64_t padded = (static_cast<std::uint64_t>(length) + 3) & ~std::uint64_t{3};
        return padded - length;
    }
};
