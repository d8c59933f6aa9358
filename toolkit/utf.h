#pragma once

#include <cstddef>
#include <locale>
#include <string>

namespace TK {

// UTF-16 to UTF-8. A surrogate pair gives one four-byte sequence; a high
// surrogate that no low surrogate follows gives nothing; a lone low surrogate
// is encoded on its own (three bytes).
std::string Utf16ToUtf8(const char16_t* units, size_t count);
std::string Utf16ToUtf8(const std::u16string& text);

// UTF-8 to UTF-16. Invalid bytes are skipped, not reported: a byte that
// cannot start a sequence is dropped; a sequence whose continuation is
// missing or cut off drops its lead byte and the following bytes are read
// again as new starts. Overlong forms are not rejected.
std::u16string Utf8ToUtf16(const char* bytes, size_t count);
std::u16string Utf8ToUtf16(const std::string& text);

// True when every byte sequence is well-formed UTF-8 (shortest form, no
// surrogate code points, nothing above U+10FFFF).
bool IsValidUtf8(const char* bytes, size_t count);

// True when every surrogate is one of a pair (high then low): such a text
// converts to UTF-8 and back unchanged.
bool IsValidUtf16(const char16_t* units, size_t count);

// Conversions through the locale's wide-to-narrow code conversion facet
// (its code page), applied once over the whole input. A conversion error
// ends the output at the point reached.
std::string NarrowWithLocale(const char16_t* units, size_t count, const std::locale& locale);
void WidenWithLocale(const char* text, size_t length, std::u16string& out,
                     const std::locale& locale);

// Length of a NUL-terminated text of either character type (0 for null).
template <class Ch>
size_t TextLength(const Ch* text) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != Ch(0)) ++n;
    return n;
}

}  // namespace TK
