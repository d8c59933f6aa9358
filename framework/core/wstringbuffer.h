#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/array.h"
#include "framework/core/text_util.h"

// The framework's wide string: UTF-16 units with the same counted-terminator
// convention as STRINGBUFFER (a final counted 0 unit). No locking.
class WSTRINGBUFFER {
public:
    WSTRINGBUFFER() = default;
    explicit WSTRINGBUFFER(const char16_t* text) { Assign(text); }

    bool Clear() {
        units_.Clear();
        position_ = 0;
        return true;
    }
    void Destroy() {
        units_.Destroy();
        position_ = 0;
    }

    bool Assign(const char16_t* text);
    bool Append(const char16_t* units, std::size_t n);
    bool AppendText(const char16_t* text);
    bool AppendChar(char16_t unit) { return units_.Append(unit); }
    bool AppendNul() { return units_.Append(u'\0'); }
    bool AppendUtf8Bytes(const void* bytes, std::size_t n);
    bool AppendUtf8Text(const char* text);
    // UTF-8 to UTF-16; false at a byte that starts no form (content so far kept).
    bool AppendUtf8(const void* bytes, std::size_t n);

    char16_t* Data() { return units_.Data(); }
    const char16_t* Data() const { return units_.Data(); }
    std::size_t Count() const { return units_.Count(); }
    std::size_t Capacity() const { return units_.Capacity(); }
    // The text, or u"{unset}" when there is no counted terminator.
    const char16_t* CStr() const;
    std::u16string ToU16String() const { return std::u16string(CStr()); }

private:
    WIDEARRAY units_;
    unsigned char combineSurrogates_ = 1;
    std::uint64_t position_ = 0;
};
