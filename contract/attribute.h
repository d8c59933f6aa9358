#pragma once

#include <cstdint>

#include "framework/core/stringbuffer.h"

// One named setting: a fixed upper-case name, a kind that decides what it
// accepts, and a value held both as text and as a 32-bit number, defined or
// not. Attributes belong to the set that embeds them (no reference count).
class IKelixAttribute {
public:
    virtual ~IKelixAttribute() = default;

    // Undefined, empty text, value 0.
    virtual void Reset() = 0;
    // Whole-name, case-sensitive comparison.
    virtual bool NameEquals(const char* name) const = 0;
    virtual const char* GetName() const = 0;
    // The text, or "{unset}" when none is stored.
    virtual const char* GetString() const = 0;
    virtual std::int32_t GetNumeric() const = 0;
    // The text used for writing and copying (the qualified form).
    virtual const char* GetQualifiedString() const = 0;
    virtual std::int32_t GetQualifiedNumeric() const = 0;
    // True when the attribute is defined afterwards.
    virtual bool SetString(const char* text) = 0;
    virtual bool SetNumeric(std::int32_t value) = 0;
    virtual void MarkDefined() = 0;
    virtual bool IsDefined() const = 0;
};

// An enumeration entry: several names may share one value; lookups take the
// first match in table order.
struct KelixEnumEntry {
    const char* name;
    std::int32_t value;
};

class KelixAttribute : public virtual IKelixAttribute {
public:
    explicit KelixAttribute(const char* name) : name_(name) {}
    ~KelixAttribute() override = default;
    KelixAttribute(const KelixAttribute&) = delete;
    KelixAttribute& operator=(const KelixAttribute&) = delete;

    void Reset() override;
    bool NameEquals(const char* name) const override;
    const char* GetName() const override { return name_; }
    const char* GetString() const override { return text_.CStr(); }
    std::int32_t GetNumeric() const override { return value_; }
    const char* GetQualifiedString() const override { return GetString(); }
    std::int32_t GetQualifiedNumeric() const override { return GetNumeric(); }
    void MarkDefined() override { defined_ = true; }
    bool IsDefined() const override { return defined_; }

protected:
    // Stores text and value and marks the attribute defined.
    bool Store(const char* text, std::int32_t value);
    // Stores the value with its "%d" text.
    bool StoreNumber(std::int32_t value);

private:
    const char* name_;
    STRINGBUFFER text_;
    std::int32_t value_ = 0;
    bool defined_ = false;
};

// The C library's strtoul in base 0 on a 32-bit unsigned long: leading white
// space and a sign accepted, a magnitude past 32 bits gives 4294967295.
// *end is where the conversion stopped (text itself when nothing converted).
std::uint32_t StrToUl32(const char* text, const char** end);

// Free text; the number is whatever prefix of the text converts.
class KelixAttributeString : public KelixAttribute {
public:
    explicit KelixAttributeString(const char* name) : KelixAttribute(name) {}
    bool SetString(const char* text) override;
    bool SetNumeric(std::int32_t value) override;
};

// A number written in decimal, octal (leading 0) or hexadecimal (0x); the text
// must convert to its end and is kept as given.
class KelixAttributeNumeric : public KelixAttribute {
public:
    explicit KelixAttributeNumeric(const char* name) : KelixAttribute(name) {}
    bool SetString(const char* text) override;
    bool SetNumeric(std::int32_t value) override;
};

// A number within minimum and maximum, both included.
class KelixAttributeNumericRange : public KelixAttribute {
public:
    KelixAttributeNumericRange(const char* name, std::int32_t minimum, std::int32_t maximum)
        : KelixAttribute(name), minimum_(minimum), maximum_(maximum) {}
    bool SetString(const char* text) override;
    bool SetNumeric(std::int32_t value) override;

private:
    std::int32_t minimum_;
    std::int32_t maximum_;
};

// One of the names of a table (case-sensitive), or one of its values.
class KelixAttributeEnumerated : public KelixAttribute {
public:
    KelixAttributeEnumerated(const char* name, const KelixEnumEntry* table, std::int32_t count)
        : KelixAttribute(name), table_(table), count_(count) {}
    bool SetString(const char* text) override;
    bool SetNumeric(std::int32_t value) override;

protected:
    const KelixEnumEntry* FindName(const char* text) const;
    const KelixEnumEntry* FindValue(std::int32_t value) const;

private:
    const KelixEnumEntry* table_;
    std::int32_t count_;
};

// TIMECODESOURCE: an enumeration whose "internal" entry may carry a start
// timecode after a colon ("internal:10000000", up to eight BCD digits). The
// qualified text is the text as given; the qualified number the timecode.
class KelixAttributeTimecodeSource : public KelixAttributeEnumerated {
public:
    KelixAttributeTimecodeSource();
    void Reset() override;
    bool SetString(const char* text) override;
    bool SetNumeric(std::int32_t value) override;
    const char* GetQualifiedString() const override { return qualifiedText_.CStr(); }
    std::int32_t GetQualifiedNumeric() const override { return qualifiedValue_; }

    // The value of the entry that may carry a timecode.
    static constexpr std::int32_t kInternal = 2;

private:
    STRINGBUFFER qualifiedText_;
    std::int32_t qualifiedValue_ = 0;
};
