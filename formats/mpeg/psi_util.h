#pragma once

#include <cstdint>

namespace MPEG::detail {

inline uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A 12-bit length from the low four bits of p[0] and all of p[1].
inline uint16_t Length12(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] & 0x0F) << 8 | p[1]);
}

// A 13-bit PID from the low five bits of p[0] and all of p[1].
inline uint16_t Pid13(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] & 0x1F) << 8 | p[1]);
}

}  // namespace MPEG::detail
