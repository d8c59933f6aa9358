/*
 * Converts text between UTF-16 and UTF-8 by its own bit arithmetic, and between UTF-16 and a
 * locale's narrow encoding through that locale's codecvt facet. The facet works on wchar_t, so the
 * locale functions pass through an intermediate string with one code point per element, joining
 * surrogate pairs on the way in and splitting them again on the way out. The converters report no
 * errors, and none of them calls the two validity checks; a caller that has to know about
 * malformed input runs those itself. Nothing is kept between calls.
 */
#include "toolkit/utf.h"

#include <cwchar>
#include <vector>

namespace TK {

namespace {

// Picks the shortest form by range and puts six bits in each trailing byte: 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHigh(char16_t u) {
    return (u & 0xFC00) == 0xD800;
}
bool IsLow(char16_t u) {
    return (u & 0xFC00) == 0xDC00;
}

// Code points of a UTF-16 text as wchar_t (UTF-32 here), for the facets.
std::wstring ToWide32(const char16_t* units, size_t count) {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        // Two units become one element only as a high half directly followed by a low half; a lone
        // half is copied unchanged, where Utf16ToUtf8 drops a lone high one.
        if (IsHigh(u) && i + 1 < count && IsLow(units[i + 1])) {
            out.push_back(
                static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Twenty bits remain after the subtraction, ten for each half: 0x1F600 becomes 0xF600,
        // which gives D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | ((cp >> 10) & 0x3FF)));
        out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
}

using WideFacet = std::codecvt<wchar_t, char, std::mbstate_t>;

}  // namespace

std::string Utf16ToUtf8(const char16_t* units, size_t count) {
    std::string out;
    if (units == nullptr) return out;
    // Enough for the worst case: a single unit needs at most three bytes, and a surrogate pair
    // needs four for its two units.
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        if (IsHigh(u)) {
            if (i + 1 < count && IsLow(units[i + 1])) {
                AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                ++i;
            }
            // A high surrogate without its low half stands for nothing.
            continue;
        }
        AppendCodePoint(out, u);
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

std::u16string Utf8ToUtf16(const char* bytes, size_t count) {
    std::u16string out;
    if (bytes == nullptr) return out;
    // No sequence yields more units than it has bytes; the longest, four bytes, yields two.
    out.reserve(count);
    auto* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < count) {
        unsigned char lead = b[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t need;
        uint32_t value;
        if ((lead & 0xE0) == 0xC0) {
            need = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            need = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            need = 3;
            value = lead & 0x07;
        } else {
            ++i;  // cannot start a sequence
            continue;
        }
        // The last continuation byte sits at i + need, so that index must be inside the text
        // before the loop reads any of them.
        const bool complete = i + need < count;
        size_t k = 1;
        for (; complete && k <= need; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) break;
            value = (value << 6) | (b[i + k] & 0x3F);
        }
        // k stays at or below need when the loop met a byte that is no continuation. For E2 41 42
        // only E2 is dropped, and 41 and 42 are then read as ordinary characters.
        if (!complete || k <= need) {
            ++i;  // drop the lead; what follows is read as new starts
            continue;
        }
        AppendUtf16(out, value);
        i += need + 1;
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    return Utf8ToUtf16(text.data(), text.size());
}

bool IsValidUtf16(const char16_t* units, size_t count) {
    // A null pointer passes only as an empty text.
    if (units == nullptr) return count == 0;
    for (size_t i = 0; i < count; ++i) {
        const char16_t u = units[i];
        // A low half met here has no high half before it, because the step below skips the low
        // half of every proper pair.
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

bool IsValidUtf8(const char* bytes, size_t count) {
    if (bytes == nullptr) return count == 0;
    auto* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < count) {
        unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need;
        uint32_t value, minimum;
        // C0 and C1 are refused as leads because they could only spell values below 0x80, which
        // already have a one-byte form.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1, value = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, value = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, value = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + need >= count) return false;
        for (size_t k = 1; k <= need; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (b[i + k] & 0x3F);
        }
        // Catches what the lead byte alone can't show: E0 80 80 decodes to 0, below the three-byte
        // minimum; F4 90 80 80 gives 0x110000, past the last code point; ED A0 80 gives the
        // surrogate 0xD800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += need + 1;
    }
    return true;
}

std::string NarrowWithLocale(const char16_t* units, size_t count, const std::locale& locale) {
    std::string out;
    if (units == nullptr || count == 0) return out;
    const std::wstring wide = ToWide32(units, count);
    const auto& facet = std::use_facet<WideFacet>(locale);
    out.resize(static_cast<size_t>(facet.max_length()) * wide.size() + 1);
    std::mbstate_t state{};
    const wchar_t* from_next = nullptr;
    char* to_next = nullptr;
    facet.out(state, wide.data(), wide.data() + wide.size(), from_next, out.data(),
              out.data() + out.size(), to_next);
    // to_next marks the end of what the facet wrote, so a conversion that stops early keeps the
    // part before that point.
    out.resize(static_cast<size_t>(to_next - out.data()));
    return out;
}

void WidenWithLocale(const char* text, size_t length, std::u16string& out,
                     const std::locale& locale) {
    // Emptied before the early return, so null or empty input doesn't leave the caller's old text
    // in place.
    out.clear();
    if (text == nullptr || length == 0) return;
    const auto& facet = std::use_facet<WideFacet>(locale);
    std::wstring wide(length + 1, L'\0');
    std::mbstate_t state{};
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    facet.in(state, text, text + length, from_next, wide.data(), wide.data() + wide.size(),
             to_next);
    wide.resize(static_cast<size_t>(to_next - wide.data()));
    out.reserve(wide.size());
    // An element above 0xFFFF adds two units, so the result can grow past the reserved size.
    for (wchar_t c : wide) AppendUtf16(out, static_cast<uint32_t>(c));
}

}  // namespace TK
