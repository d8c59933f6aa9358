#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/tk_string.h"

namespace TK {

// One entry of an error-text table: tables are sorted by code and are static
// data of the module that registers them.
struct ErrorTextEntry {
    uint16_t code;
    const char16_t* text;
};

// The toolkit result value: bit 31 failure, bit 29 always set, bits 28-16
// category, bits 15-0 code. 0x20000000 is success. A result may carry texts
// of its own in a record shared between copies.
class ResultT {
public:
    static constexpr uint32_t kSuccess = 0x20000000u;

    ResultT() = default;
    ResultT(uint32_t value) : value_(value) {}
    ResultT(const ResultT& other);
    ResultT& operator=(const ResultT& other);
    ~ResultT() { ReleaseTexts(); }

    static uint32_t Make(uint32_t category, uint32_t code, bool failure) {
        return ((category << 16) & 0x1FFFFFFFu) | (code & 0xFFFFu) | 0x20000000u |
               (failure ? 0x80000000u : 0u);
    }
    static ResultT Construct(uint32_t value) { return ResultT(value); }
    static uint32_t Category(uint32_t value) { return (value >> 16) & 0x1FFFu; }
    static uint32_t Code(uint32_t value) { return value & 0xFFFFu; }
    static bool IsFailure(uint32_t value) { return (value & 0x80000000u) != 0; }

    // The registered text for the value, or "Unknown category %d error %d".
    static StringWPtr GetMessage(uint32_t value);

    uint32_t Value() const { return value_; }
    operator uint32_t() const { return value_; }
    bool Failed() const { return IsFailure(value_); }

    // Texts carried with this result (the message and a detail).
    void SetTexts(const std::u16string& message, const std::u16string& detail);
    const char16_t* MessageText() const { return texts_ ? texts_->message.c_str() : u""; }
    const char16_t* DetailText() const { return texts_ ? texts_->detail.c_str() : u""; }
    // Drops this result's hold on its texts; the last holder frees them.
    void ReleaseTexts();

private:
    struct Texts {
        std::u16string message;
        std::u16string detail;
        std::atomic<int32_t> count{1};
    };

    uint32_t value_ = kSuccess;
    Texts* texts_ = nullptr;
};

// The module's registry from (category, code) to a text.
namespace ErrorText {

// Adds a table under a category; registering again adds another table.
void RegisterCategory(uint16_t category, size_t count, const ErrorTextEntry* table);
// The text for the value's category and code (the failure flag plays no
// part), or null. Tables of one category are searched in registration order.
const char16_t* Find(uint32_t value);

}  // namespace ErrorText

}  // namespace TK
