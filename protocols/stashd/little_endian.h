#pragma once
// Little-endian loads and stores for the server's wire and file layouts.

#include <cstddef>
#include <cstdint>

namespace KRVD {

inline void PutLE(std::uint8_t* at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t GetLE(const std::uint8_t* at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

inline void PutU64(std::uint8_t* at, std::uint64_t v) {
    PutLE(at, v, 8);
}
inline void PutU32(std::uint8_t* at, std::uint32_t v) {
    PutLE(at, v, 4);
}
inline void PutU16(std::uint8_t* at, std::uint16_t v) {
    PutLE(at, v, 2);
}
inline std::uint64_t GetU64(const std::uint8_t* at) {
    return GetLE(at, 8);
}
inline std::uint32_t GetU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(GetLE(at, 4));
}
inline std::uint16_t GetU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(GetLE(at, 2));
}

// Sum of two unsigned 64-bit values, false when it does not fit.
inline bool AddFits(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
    sum = a + b;
    return sum >= a;
}

}  // namespace KRVD
