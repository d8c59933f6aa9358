/*
 * Turns GUID text into sixteen stored bytes and back. Every text entry point goes through one
 * template, which builds the bytes in a local copy and hands them over only when all five groups
 * matched, so clearing after a failure is left to its callers. Parsing and the dashed output forms
 * reverse the same bytes of the first three groups, so one undoes the other.
 */
#include "toolkit/id.h"

#include <cstdlib>
#include <string>

namespace TK {

namespace {

// Gives -1 for anything but a hex digit, the terminating zero included. ParseGuid relies on this
// to stop at the end of a short text instead of reading past it.
int HexValue(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// Text without its opening brace: 8-4-4-4-12 hex digits, then "}".
template <class Ch>
bool ParseGuid(const Ch* text, ID_I::Bytes& out) {
    if (text == nullptr) return false;
    if (*text == Ch('{')) ++text;
    static const int groups[] = {8, 4, 4, 4, 12};
    ID_I::Bytes bytes{};
    std::string digits;
    size_t pos = 0;
    for (int g = 0; g < 5; ++g) {
        for (int i = 0; i < groups[g]; ++i, ++pos) {
            if (HexValue(static_cast<uint32_t>(text[pos])) < 0) return false;
            digits.push_back(static_cast<char>(text[pos]));
        }
        const Ch expected = g < 4 ? Ch('-') : Ch('}');
        if (text[pos] != expected) return false;
        ++pos;
    }
    // Two digits make one byte, high digit first: "7F" gives 7 * 16 + 15 = 127. The loop above
    // admitted hex digits only, so HexValue cannot return -1 here.
    for (size_t i = 0; i < 16; ++i) {
        bytes[i] = static_cast<uint8_t>(HexValue(static_cast<uint8_t>(digits[2 * i])) * 16 +
                                        HexValue(static_cast<uint8_t>(digits[2 * i + 1])));
    }
    // The first three groups are stored little-endian.
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    out = bytes;
    return true;
}

}  // namespace

Ptr<ID_I> ID_I::Create(const char16_t* text) {
    Ptr<ID_I> id(new ID_I());
    id->Parse(text);
    return id;
}

Ptr<ID_I> ID_I::Create(const char* text) {
    Ptr<ID_I> id(new ID_I());
    id->Parse(text);
    return id;
}

Ptr<ID_I> ID_I::FromBytes(const uint8_t bytes[16]) {
    Ptr<ID_I> id(new ID_I());
    for (size_t i = 0; i < 16; ++i) id->bytes_[i] = bytes[i];
    return id;
}

Ptr<ID_I> ID_I::Generate() {
    Ptr<ID_I> id(new ID_I());
    for (auto& b : id->bytes_) b = static_cast<uint8_t>(std::rand() & 0xFF);
    id->bytes_[6] = static_cast<uint8_t>((id->bytes_[6] & 0x0F) | 0x40);
    id->bytes_[8] = static_cast<uint8_t>((id->bytes_[8] & 0x0F) | 0x80);
    return id;
}

bool ID_I::Parse(const char16_t* text) {
    if (ParseGuid(text, bytes_)) return true;
    // ParseGuid leaves its output untouched on failure, so without this an object parsed a second
    // time would keep its earlier identifier.
    bytes_ = Bytes{};
    return false;
}

bool ID_I::Parse(const char* text) {
    if (ParseGuid(text, bytes_)) return true;
    bytes_ = Bytes{};
    return false;
}

std::string ID_I::FormatNarrow(int form) const {
    static const char digits[] = "0123456789ABCDEF";
    auto hex = [&](std::string& s, size_t i) {
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 0x0F]);
    };
    std::string s;
    if (form == 1) {
        for (size_t i = 0; i < 16; ++i) hex(s, i);
        return s;
    }
    if (form != 2 && form != 3) return s;
    if (form == 2) s.push_back('{');
    // Undoes the swaps of ParseGuid: text 0A1B2C3D is stored as 3D 2C 1B 0A and printed from index
    // 3 down to 0.
    for (size_t i : {3, 2, 1, 0}) hex(s, i);
    s.push_back('-');
    for (size_t i : {5, 4}) hex(s, i);
    s.push_back('-');
    for (size_t i : {7, 6}) hex(s, i);
    s.push_back('-');
    for (size_t i : {8, 9}) hex(s, i);
    s.push_back('-');
    for (size_t i = 10; i < 16; ++i) hex(s, i);
    if (form == 2) s.push_back('}');
    return s;
}

StringWPtr ID_I::Format(int form) const {
    const std::string text = FormatNarrow(form);
    return StringW::CreateWideFromUtf8(text.c_str());
}

bool ID_I::IsZero() const {
    for (uint8_t b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace TK
