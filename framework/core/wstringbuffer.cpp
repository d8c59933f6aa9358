/*
 * Collects UTF-16 units, given as such or decoded from UTF-8, in one growing array. Only Assign
 * and AppendNul add the counted terminator, so text built from the other appends needs an
 * AppendNul before CStr returns it.
 */
#include "framework/core/wstringbuffer.h"

#include <cstring>

bool WSTRINGBUFFER::Assign(const char16_t* text) {
    Clear();
    // A null text leaves no terminator, so CStr then gives "{unset}", while an empty text gives an
    // empty string.
    if (text == nullptr) return true;
    return Append(text, WideTextLength(text)) && AppendNul();
}

bool WSTRINGBUFFER::Append(const char16_t* units, std::size_t n) {
    if (n == 0) return true;
    if (units == nullptr) return false;
    char16_t* target = units_.Extend(n);
    if (target == nullptr) return false;
    std::memcpy(target, units, n * sizeof(char16_t));
    return true;
}

bool WSTRINGBUFFER::AppendText(const char16_t* text) {
    if (text == nullptr) return false;
    return Append(text, WideTextLength(text));
}

bool WSTRINGBUFFER::AppendUtf8Bytes(const void* bytes, std::size_t n) {
    if (bytes == nullptr) return false;
    return AppendUtf8(bytes, n);
}

bool WSTRINGBUFFER::AppendUtf8Text(const char* text) {
    if (text == nullptr) return false;
    return AppendUtf8(text, TextLength(text));
}

bool WSTRINGBUFFER::AppendUtf8(const void* bytes, std::size_t n) {
    if (n == 0) return true;
    if (bytes == nullptr) return false;
    // Longest form first; a lead byte whose form does not fit the bytes left
    // falls through to the next shorter form that fits. Continuation bytes
    // are taken as they come.
    struct Form {
        unsigned char mask;
        std::size_t length;
        unsigned char valueBits;
    };
    // The order matters because a longer form's mask contains the bits of the shorter ones: 0xF0
    // also passes the tests for 0xE0 and 0xC0.
    static constexpr Form kForms[] = {
        {0xFC, 6, 0x01}, {0xF8, 5, 0x03}, {0xF0, 4, 0x07}, {0xE0, 3, 0x0F}, {0xC0, 2, 0x1F}};
    auto p = static_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        std::size_t remaining = n - i;
        std::uint32_t value = 0;
        std::size_t length = 0;
        for (const Form& f : kForms) {
            if ((b & f.mask) == f.mask && remaining >= f.length) {
                length = f.length;
                value = b & f.valueBits;
                // The length test above keeps p[i + k] inside the input. E2 82 AC runs through 0x2
                // and 0x82 to 0x20AC.
                for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (p[i + k] & 0x3F);
                break;
            }
        }
        if (length == 0) {
            // Fails for a stray continuation byte and for a lead byte with too few bytes after it.
            if (b >= 0x80) return false;
            length = 1;
            value = b;
        }
        i += length;
        if (combineSurrogates_ && value > 0xFFFF) {
            std::uint32_t v = value - 0x10000;
            // Values above 0x10FFFF have no surrogate pair. 0x1F600 gives v = 0xF600 and the units
            // 0xD83D and 0xDE00; the low ten bits of value and v are equal, since 0x10000 is a
            // multiple of 0x400.
            if (v >= 0x100000) return false;
            if (!AppendChar(static_cast<char16_t>(0xD800 | ((v >> 10) & 0x3FF)))) return false;
            if (!AppendChar(static_cast<char16_t>(0xDC00 | (value & 0x3FF)))) return false;
        } else if (!AppendChar(static_cast<char16_t>(value))) {
            return false;
        }
    }
    return true;
}

const char16_t* WSTRINGBUFFER::CStr() const {
    std::size_t n = units_.Count();
    const char16_t* data = units_.Data();
    if (data == nullptr || n == 0 || data[n - 1] != 0) return u"{unset}";
    return data;
}
