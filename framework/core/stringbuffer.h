#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/array.h"
#include "framework/core/text_util.h"

// The framework's narrow string: bytes, UTF-8 for text. Text ends with a 0 byte
// that is part of the count (the counted terminator); every Assign writes one,
// the Append operations never do (AppendNul adds it). A string without a final
// counted 0 reads as "{unset}". No locking: one owner at a time.
class STRINGBUFFER {
public:
    STRINGBUFFER() = default;
    explicit STRINGBUFFER(const char* text) { Assign(text); }
    STRINGBUFFER(const STRINGBUFFER&) = default;
    STRINGBUFFER& operator=(const STRINGBUFFER&) = default;
    STRINGBUFFER(STRINGBUFFER&&) noexcept = default;
    STRINGBUFFER& operator=(STRINGBUFFER&&) noexcept = default;

    void Construct() {
        bytes_.Construct();
        readPosition_ = 0;
    }
    void Destroy() {
        bytes_.Destroy();
        readPosition_ = 0;
    }
    bool Clear() {
        bytes_.Clear();
        readPosition_ = 0;
        return true;
    }

    bool Assign(const char* text);
    bool AssignBytes(const void* bytes, std::size_t n);
    bool AssignWide(const char16_t* text);
    bool AssignPercentDecoded(const char* text);

    bool Append(const void* bytes, std::size_t n);
    bool AppendBytes(const void* bytes, std::size_t n) { return Append(bytes, n); }
    bool AppendReserved(const void* bytes, std::size_t n);
    bool AppendText(const char* text);
    bool AppendChar(char byte) { return bytes_.Append(byte); }
    bool AppendNul() { return bytes_.Append('\0'); }
    bool AppendWide(const char16_t* units, std::size_t n);
    bool AppendCodePoint(std::uint32_t codePoint);
    bool AppendPercentEncodedChar(unsigned char byte);
    bool AppendPercentEncoded(const char* text);
    bool AppendUnsigned(std::uint32_t value) { return AppendDigitsOf(value, 0); }
    bool AppendUnsignedPadded(std::uint32_t value, unsigned width) {
        return AppendDigitsOf(value, width < 1 ? 1 : width);
    }
    bool AppendInt(std::int32_t value);
    bool AppendDigits(std::int32_t value) {
        return AppendDigitsOf(static_cast<std::uint32_t>(value), 0);
    }
    bool AppendDecimalPadded(std::int64_t value, unsigned width) {
        return AppendDigitsOf(static_cast<std::uint64_t>(value), width < 1 ? 1 : width);
    }

    // The text, or "{unset}" when the string holds no counted terminator.
    const char* CStr() const;
    bool IsSet() const { return bytes_.Data() != nullptr && bytes_.Count() != 0; }
    char* Data() { return bytes_.Data(); }
    const char* Data() const { return bytes_.Data(); }
    std::size_t Count() const { return bytes_.Count(); }
    std::size_t Capacity() const { return bytes_.Capacity(); }
    // The text without its terminator (what CStr shows), as a std::string.
    std::string ToString() const { return std::string(CStr()); }

    // Copies up to n bytes from the read position; -1 without target or storage.
    std::int64_t Read(void* target, std::size_t n);

    bool CombinesSurrogates() const { return combineSurrogates_ != 0; }

private:
    bool AppendDigitsOf(std::uint64_t value, unsigned width);

    BYTEARRAY bytes_;
    unsigned char combineSurrogates_ = 1;
    std::uint64_t readPosition_ = 0;
};
