/*
 * Builds byte texts from plain, wide, percent-coded and numeric input and hands them out as a C
 * string or piece by piece. The appending functions add bytes at the end of one growing array, and
 * the terminator is a counted byte of its own, written by AppendNul. CStr accepts only a text
 * whose last byte is 0, so whoever joins pieces must finish with AppendNul. A failure part way
 * leaves the bytes written before it.
 */
#include "framework/core/stringbuffer.h"

#include <cstring>

namespace {

// Lets CStr return a readable string in place of null.
constexpr const char* kUnset = "{unset}";

// Plain ranges keep the answer independent of the locale, unlike isalnum.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool STRINGBUFFER::Assign(const char* text) {
    Clear();
    // Null leaves the text without a terminator, so CStr gives "{unset}", whereas "" stores one 0
    // byte and CStr gives "".
    if (text == nullptr) return true;
    return Append(text, TextLength(text)) && AppendNul();
}

// Adds no terminator, and unlike Assign it fails on null.
bool STRINGBUFFER::AssignBytes(const void* bytes, std::size_t n) {
    Clear();
    if (bytes == nullptr) return false;
    return Append(bytes, n);
}

bool STRINGBUFFER::AssignWide(const char16_t* text) {
    Clear();
    if (text == nullptr) return true;
    return AppendWide(text, WideTextLength(text)) && AppendNul();
}

bool STRINGBUFFER::AssignPercentDecoded(const char* text) {
    Clear();
    if (text != nullptr) {
        for (const char* p = text; *p != 0;) {
            if (*p != '%') {
                if (!AppendChar(*p++)) return false;
                continue;
            }
            // The second digit is read only after the first proved valid, so a text ending in "%"
            // or "%4" is refused without reading past its terminator. "%41" gives 4 * 16 + 1 = 65,
            // an "A".
            int high = p[1] == 0 ? -1 : HexValue(p[1]);
            int low = high < 0 || p[2] == 0 ? -1 : HexValue(p[2]);
            if (high < 0 || low < 0) return false;
            if (!AppendChar(static_cast<char>(high * 16 + low))) return false;
            p += 3;
        }
    }
    return AppendNul();
}

bool STRINGBUFFER::Append(const void* bytes, std::size_t n) {
    // Nothing to add succeeds, even with a null pointer.
    if (n == 0) return true;
    if (bytes == nullptr) return false;
    char* target = bytes_.Extend(n);
    if (target == nullptr) return false;
    std::memcpy(target, bytes, n);
    return true;
}

bool STRINGBUFFER::AppendReserved(const void* bytes, std::size_t n) {
    if (n == 0) return true;
    if (bytes == nullptr) return false;
    // SetCount returns the start of the array, so the old count is needed to find where the new
    // bytes go.
    std::size_t old = bytes_.Count();
    char* data = bytes_.SetCount(old + n);
    if (data == nullptr) return false;
    std::memcpy(data + old, bytes, n);
    return true;
}

bool STRINGBUFFER::AppendText(const char* text) {
    if (text == nullptr) return false;
    return Append(text, TextLength(text));
}

bool STRINGBUFFER::AppendWide(const char16_t* units, std::size_t n) {
    if (n == 0) return true;
    if (units == nullptr) return false;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = units[i];
        // Only a high half directly followed by a low half is joined. A lone half, or any half
        // when joining is off, is written as a three-byte form of its own.
        if (combineSurrogates_ && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D and DE00 give 0xF400 | 0x200 = 0xF600, plus 0x10000 is 0x1F600.
            cp = (((cp & 0x3FF) << 10) | (units[i + 1] & 0x3FFu)) + 0x10000;
            ++i;
        }
        // Every unit and pair fits the four-byte form.
        if (!AppendCodePoint(cp)) return false;
    }
    return true;
}

// Picks the number of following bytes and the marker bits of the first, then writes six bits per
// following byte. 0x20AC takes two: E2, 82, AC. The five- and six-byte forms carry values up to 31
// bits, and larger ones are refused.
bool STRINGBUFFER::AppendCodePoint(std::uint32_t cp) {
    int extra;
    unsigned char lead;
    if (cp < 0x80) return AppendChar(static_cast<char>(cp));
    if (cp < 0x800) {
        extra = 1;
        lead = 0xC0;
    } else if (cp < 0x10000) {
        extra = 2;
        lead = 0xE0;
    } else if (cp < 0x200000) {
        extra = 3;
        lead = 0xF0;
    } else if (cp < 0x4000000) {
        extra = 4;
        lead = 0xF8;
    } else if (cp < 0x80000000u) {
        extra = 5;
        lead = 0xFC;
    } else {
        return false;
    }
    if (!AppendChar(static_cast<char>(lead | (cp >> (6 * extra))))) return false;
    for (int k = extra - 1; k >= 0; --k)
        if (!AppendChar(static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F)))) return false;
    return true;
}

bool STRINGBUFFER::AppendPercentEncodedChar(unsigned char byte) {
    if (IsUnreserved(byte)) return AppendChar(static_cast<char>(byte));
    static const char kHex[] = "0123456789abcdef";
    // High half first, in lower case: 0x2F gives "%2f".
    return AppendChar('%') && AppendChar(kHex[byte >> 4]) && AppendChar(kHex[byte & 0x0F]);
}

bool STRINGBUFFER::AppendPercentEncoded(const char* text) {
    // Null counts as an empty text here, while AppendText refuses it.
    if (text == nullptr) return true;
    for (const char* p = text; *p != 0; ++p)
        if (!AppendPercentEncodedChar(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool STRINGBUFFER::AppendInt(std::int32_t value) {
    if (value >= 0) return AppendDigitsOf(static_cast<std::uint32_t>(value), 0);
    // Magnitude in 64 bits so that the most negative value has one too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(-static_cast<std::int64_t>(value));
    return AppendChar('-') && AppendDigitsOf(magnitude, 0);
}

bool STRINGBUFFER::AppendDigitsOf(std::uint64_t value, unsigned width) {
    // A 64-bit value has at most 20 digits; wider fields are zero-padded.
    constexpr unsigned kMaxDigits = 20;
    // Starts at 1 so that the value 0 is written as "0".
    unsigned digits = 1;
    if (width == 0) {
        for (std::uint64_t v = value; v >= 10; v /= 10) ++digits;
    } else {
        digits = width;
    }
    // Width 25 writes five zeros here and leaves 20 digits. The divisor then stops at 10 to the
    // 19th, the largest power of ten that 64 bits hold.
    for (; digits > kMaxDigits; --digits)
        if (!AppendChar('0')) return false;
    std::uint64_t divisor = 1;
    // For 305 the divisor starts at 100 and yields 3, 0 and 5; with width 4 it starts at 1000 and
    // a 0 comes first.
    for (unsigned k = 1; k < digits; ++k) divisor *= 10;
    // Digits above the given width are not written: the callers' widths fit.
    for (; divisor != 0; divisor /= 10)
        if (!AppendChar(static_cast<char>('0' + (value / divisor) % 10))) return false;
    return true;
}

const char* STRINGBUFFER::CStr() const {
    std::size_t n = bytes_.Count();
    const char* data = bytes_.Data();
    // Testing the last counted byte ensures the returned string ends inside the buffer.
    if (data == nullptr || n == 0 || data[n - 1] != 0) return kUnset;
    return data;
}

std::int64_t STRINGBUFFER::Read(void* target, std::size_t n) {
    if (target == nullptr || bytes_.Data() == nullptr) return -1;
    std::size_t count = bytes_.Count();
    // A text now shorter than the read position gives 0 instead of wrapping to a huge count.
    std::size_t available = readPosition_ < count ? count - readPosition_ : 0;
    std::size_t take = n < available ? n : available;
    if (take > 0) std::memcpy(target, bytes_.Data() + readPosition_, take);
    readPosition_ += take;
    // 0 means everything has been read, a counted terminator included; -1 is kept for a null
    // target or a buffer without data.
    return static_cast<std::int64_t>(take);
}
