/*
 * Turns text or a number into a named setting that keeps both forms in step, and leaves it
 * undefined when the input is refused. Each setter first resets the attribute, then checks the
 * input by its own kind's rule, and stores through the shared base, so a refused input also
 * discards the earlier value. Text is converted by one strtoul-like function with 32-bit results
 * on every platform. The timecode source adds a second, qualified pair of text and number, which
 * its own reset clears along with the first.
 */
#include "contract/attribute.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

void KelixAttribute::Reset() {
    text_.Clear();
    value_ = 0;
    defined_ = false;
}

bool KelixAttribute::NameEquals(const char* name) const {
    return name != nullptr && name_ != nullptr && std::strcmp(name, name_) == 0;
}

// The number is set only after the text has been copied, so the two cannot disagree. If copying
// fails, the virtual Reset runs, which in the timecode source clears the qualified pair as well.
bool KelixAttribute::Store(const char* text, std::int32_t value) {
    if (!text_.Assign(text)) {
        Reset();
        return false;
    }
    value_ = value;
    defined_ = true;
    return true;
}

bool KelixAttribute::StoreNumber(std::int32_t value) {
    // The longest result, "-2147483648", needs 11 characters and a terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return Store(text, value);
}

std::uint32_t StrToUl32(const char* text, const char** end) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // strtoull would skip white space and a second sign itself; strtoul takes
    // neither after the sign.
    if (!std::isalnum(static_cast<unsigned char>(*p))) {
        *end = text;
        return 0;
    }
    // errno must be cleared first, because strtoull sets it on overflow but does not reset it on
    // success.
    char* stop = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, &stop, 0);
    // Reached by text such as "abc", whose first letter passes the check above but is no digit in
    // base 0. The end goes back to the start of the text, before any space or sign already
    // skipped.
    if (stop == p) {
        *end = text;
        return 0;
    }
    *end = stop;
    // Tested before the sign is applied, so "-4294967296" gives 4294967295 and not 0.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const auto value = static_cast<std::uint32_t>(magnitude);
    // Negation wraps modulo 2^32: "-1" gives 4294967295, which callers turn back into -1 as a
    // signed number.
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

namespace {

// Converts the whole text; false when it is empty or anything is left over.
bool ConvertWhole(const char* text, std::int32_t* value) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = nullptr;
    const std::uint32_t converted = StrToUl32(text, &end);
    // "12abc" stops at the letter and is refused. A trailing space is refused too, though leading
    // ones are accepted.
    if (end == text || *end != '\0') return false;
    *value = static_cast<std::int32_t>(converted);
    return true;
}

}  // namespace

bool KelixAttributeString::SetString(const char* text) {
    Reset();
    if (text == nullptr) return IsDefined();
    const char* end = nullptr;
    // The end position is ignored, so any text defines the attribute: "12abc" is stored with 12,
    // and "abc" with 0.
    Store(text, static_cast<std::int32_t>(StrToUl32(text, &end)));
    return IsDefined();
}

bool KelixAttributeString::SetNumeric(std::int32_t value) {
    Reset();
    StoreNumber(value);
    return IsDefined();
}

bool KelixAttributeNumeric::SetString(const char* text) {
    Reset();
    std::int32_t value = 0;
    // The caller's spelling is kept: "0x10" stays "0x10" with the number 16, whereas
    // SetNumeric(16) stores "16".
    if (ConvertWhole(text, &value)) Store(text, value);
    return IsDefined();
}

bool KelixAttributeNumeric::SetNumeric(std::int32_t value) {
    Reset();
    StoreNumber(value);
    return IsDefined();
}

bool KelixAttributeNumericRange::SetString(const char* text) {
    Reset();
    std::int32_t value = 0;
    // The limits apply to the signed result, so "4294967295" is compared as -1 and falls outside a
    // range of 0 to 10.
    if (ConvertWhole(text, &value) && value >= minimum_ && value <= maximum_) Store(text, value);
    return IsDefined();
}

bool KelixAttributeNumericRange::SetNumeric(std::int32_t value) {
    Reset();
    if (value >= minimum_ && value <= maximum_) StoreNumber(value);
    return IsDefined();
}

const KelixEnumEntry* KelixAttributeEnumerated::FindName(const char* text) const {
    if (text == nullptr) return nullptr;
    for (std::int32_t i = 0; i < count_; ++i) {
        if (std::strcmp(table_[i].name, text) == 0) return &table_[i];
    }
    return nullptr;
}

const KelixEnumEntry* KelixAttributeEnumerated::FindValue(std::int32_t value) const {
    for (std::int32_t i = 0; i < count_; ++i) {
        if (table_[i].value == value) return &table_[i];
    }
    return nullptr;
}

bool KelixAttributeEnumerated::SetString(const char* text) {
    Reset();
    if (const KelixEnumEntry* entry = FindName(text)) Store(entry->name, entry->value);
    return IsDefined();
}

bool KelixAttributeEnumerated::SetNumeric(std::int32_t value) {
    Reset();
    if (const KelixEnumEntry* entry = FindValue(value)) Store(entry->name, entry->value);
    return IsDefined();
}

namespace {

// The value of "internal" must stay equal to kInternal, which decides whether a timecode may
// follow the name.
constexpr KelixEnumEntry kTimecodeSources[] = {
    {"wrapper", 0},     {"vbi", 1},       {"internal", 2}, {"userdata", 3},
    {"zelmetadata", 4}, {"timeofday", 5}, {"wrapper1", 6}, {"wrapper2", 7},
};

}  // namespace

KelixAttributeTimecodeSource::KelixAttributeTimecodeSource()
    : KelixAttributeEnumerated("TIMECODESOURCE", kTimecodeSources,
                               static_cast<std::int32_t>(std::size(kTimecodeSources))) {}

void KelixAttributeTimecodeSource::Reset() {
    KelixAttributeEnumerated::Reset();
    qualifiedText_.Clear();
    qualifiedValue_ = 0;
}

bool KelixAttributeTimecodeSource::SetString(const char* text) {
    Reset();
    if (text == nullptr) return false;
    // Whole names are tried first, so a plain "internal" is accepted here with a qualified number
    // of 0.
    if (const KelixEnumEntry* entry = FindName(text)) {
        Store(entry->name, entry->value);
    } else {
        const char* colon = std::strchr(text, ':');
        if (colon == nullptr) return false;
        // FindName compares terminated strings, so the part before the colon needs its own copy
        // with a terminator.
        STRINGBUFFER head;
        if (!head.AssignBytes(text, static_cast<std::size_t>(colon - text)) || !head.AppendNul())
            return false;
        const KelixEnumEntry* internal = FindName(head.Data());
        if (internal == nullptr || internal->value != kInternal) return false;
        const char* digits = colon + 1;
        const std::size_t count = std::strlen(digits);
        // Eight digits of 4 bits each exactly fill the 32-bit number.
        if (count < 1 || count > 8) return false;
        std::uint32_t timecode = 0;
        for (const char* p = digits; *p != '\0'; ++p) {
            if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
            // Each decimal digit becomes one hexadecimal digit: "10000000" gives 0x10000000, not
            // ten million.
            timecode = timecode * 16 + static_cast<std::uint32_t>(*p - '0');
        }
        if (!Store(internal->name, internal->value)) return false;
        qualifiedValue_ = static_cast<std::int32_t>(timecode);
    }
    // Keeps the full input: for "internal:10000000" the plain text is "internal" and this one
    // still has the timecode. If the copy fails, the whole attribute is undone, so it is never
    // defined without its qualified text.
    if (IsDefined() && !qualifiedText_.Assign(text)) Reset();
    return IsDefined();
}

bool KelixAttributeTimecodeSource::SetNumeric(std::int32_t value) {
    // The base setter calls the virtual Reset, so an earlier timecode and qualified text are gone
    // even when the value is refused.
    KelixAttributeEnumerated::SetNumeric(value);
    // The entry's name is also the qualified text, so that writing or copying
    // the set hands the reader a text it accepts rather than "{unset}".
    if (IsDefined()) {
        qualifiedValue_ = 0;
        if (!qualifiedText_.Assign(GetString())) Reset();
    }
    return IsDefined();
}
