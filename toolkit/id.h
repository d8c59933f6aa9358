#pragma once

#include <array>
#include <cstdint>

#include "toolkit/refcount.h"
#include "toolkit/tk_string.h"

namespace TK {

// A 16-byte identifier in the layout of a Windows GUID: a 32-bit and two
// 16-bit fields little-endian, then eight bytes. All zero when empty.
class ID_I : public TObjLocalLock {
public:
    using Bytes = std::array<uint8_t, 16>;

    ID_I() = default;

    // From "{8-4-4-4-12}" hex text (either case); any deviation gives the
    // all-zero identifier.
    static Ptr<ID_I> Create(const char16_t* text);
    static Ptr<ID_I> Create(const char* text);
    static Ptr<ID_I> FromBytes(const uint8_t bytes[16]);
    // A random version-4 identifier from the C library's rand().
    static Ptr<ID_I> Generate();

    bool Parse(const char16_t* text);
    bool Parse(const char* text);

    // Form 1: the 16 bytes in storage order, 32 digits; form 2: "{...}" with
    // the first three groups byte-reversed; form 3: form 2 without braces;
    // any other form: an empty string. Upper-case digits.
    StringWPtr Format(int form) const;
    std::string FormatNarrow(int form) const;

    const Bytes& Value() const { return bytes_; }
    void SetValue(const Bytes& bytes) { bytes_ = bytes; }
    bool IsZero() const;

private:
    Bytes bytes_{};
};

}  // namespace TK
