/*
 * Builds byte strings of SBP chunks for tests to feed to a reader. Header writes the three leading
 * words; the other builders append a body to it, and payload and sub-headed chunks are padded to a
 * multiple of four. The length field counts the 12 header bytes but not the padding.
 */
#pragma once

#include <cstdint>
#include <string>

// Builders of SBP chunks for tests (all fields little-endian).
namespace sbptest {

inline void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void PutLe64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string Header(std::uint32_t word0, std::uint32_t type, std::uint32_t length) {
    std::string out;
    PutLe32(out, word0);
    PutLe32(out, type);
    PutLe32(out, length);
    return out;
}

// A payload chunk (type 1 or 4) with its padding.
inline std::string Data(const std::string& payload, std::uint32_t type = 1,
                        std::uint32_t word0 = 0) {
    // Five payload bytes give length 17 and three filler bytes, 20 in total.
    const auto length = static_cast<std::uint32_t>(payload.size() + 12);
    std::string out = Header(word0, type, length) + payload;
    out.append(((length + 3) & ~3u) - length, '\xEE');
    return out;
}

// The default 36 is the true size; another value changes just the field, which allows a wrong
// length to be tested.
inline std::string Control(std::uint32_t code, std::uint32_t second = 0, std::uint64_t third = 0,
                           std::uint64_t fourth = 0, std::uint32_t length = 36) {
    std::string out = Header(0, 2, length);
    PutLe32(out, code);
    PutLe32(out, second);
    PutLe64(out, third);
    PutLe64(out, fourth);
    return out;
}

inline std::string End() {
    return Control(4);
}

// A sub-headed chunk (type 3) with its padding.
inline std::string Sub(const std::string& subData, std::uint32_t extraLength = 0) {
    // 28 is the header plus the 16-byte sub-header. Extra bytes count here but not in the
    // sub-header's own length.
    const auto length = static_cast<std::uint32_t>(subData.size() + 28 + extraLength);
    std::string out = Header(0, 3, length);
    PutLe32(out, static_cast<std::uint32_t>(subData.size() + 16));
    PutLe32(out, 1);
    PutLe32(out, 2);
    PutLe32(out, 3);
    out += subData;
    out.append(extraLength, '\xDD');
    out.append(((length + 3) & ~3u) - length, '\xEE');
    return out;
}

}  // namespace sbptest
