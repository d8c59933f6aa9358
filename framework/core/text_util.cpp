/*
 * Measures NUL-terminated texts, assembles little-endian integers and parses byte counts, without
 * allocating or keeping state.
 */
#include "framework/core/text_util.h"

#include <limits>

std::size_t TextLength(const char* text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::size_t WideTextLength(const char16_t* text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::uint64_t ReadLE64(const void* bytes) {
    auto p = static_cast<const unsigned char*>(bytes);
    std::uint64_t v = 0;
    // Starts at the highest byte, so the first byte ends up lowest whatever the host's byte order.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t ReadLE32(const void* bytes) {
    auto p = static_cast<const unsigned char*>(bytes);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool ParseByteCount(const char* text, std::uint64_t* value, bool allowSuffix) {
    if (text == nullptr || *text == 0) return false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying: v * 10 + digit fits exactly when v is at most (kMax - digit)
        // / 10.
        if (v > (kMax - digit) / 10) return false;
        v = v * 10 + digit;
    }
    if (allowSuffix) {
        int shift = 0;
        if (*p == 'k' || *p == 'K') shift = 10;
        if (*p == 'm' || *p == 'M') shift = 20;
        if (shift != 0) {
            // Refuses a count whose upper bits the shift would push out; 3k passes and gives 3072.
            if (v > (kMax >> shift)) return false;
            v <<= shift;
            ++p;
        }
    }
    if (*p != 0) return false;
    if (value != nullptr) *value = v;
    return true;
}
