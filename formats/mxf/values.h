#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/mxf/mxf_obj.h"
#include "toolkit/timecode.h"

// The value classes: items that carry one property value, written
// big-endian.
namespace MXF {

using ValueItem = FixedKeyItem<KLVItem>;

class UL_Impl : public ValueItem {
public:
    UL_Impl(const UL* key, int32_t propertyId, const UL& value)
        : ValueItem(key, kTypeUL, propertyId), value_(value) {}
    MXF_POOLED(UL_Impl, 400)

    int64_t GetValueSize() override { return 16; }
    bool WriteValue(MXFDataSinkI* sink) override { return sink->Write(value_.bytes, 16); }

    const UL& Value() const { return value_; }
    void SetValue(const UL& value) { value_ = value; }

private:
    UL value_;
};

// An integer of sizeof(T) bytes.
template <class T, int32_t Type, uint64_t BlocksPerChunk>
class Scalar_Impl : public ValueItem {
public:
    Scalar_Impl(const UL* key, int32_t propertyId, T value)
        : ValueItem(key, Type, propertyId), value_(value) {}
    MXF_POOLED(Scalar_Impl, BlocksPerChunk)

    int64_t GetValueSize() override { return sizeof(T); }
    bool WriteValue(MXFDataSinkI* sink) override {
        uint8_t bytes[sizeof(T)];
        PutBE(bytes, static_cast<uint64_t>(value_), sizeof(T));
        return sink->Write(bytes, sizeof(T));
    }

    T Value() const { return value_; }
    void SetValue(T value) { value_ = value; }

private:
    T value_;
};

using ScalarU8_Impl = Scalar_Impl<uint8_t, kTypeScalar8, 10>;
using ScalarS8_Impl = Scalar_Impl<int8_t, kTypeScalar8, 2>;
// Booleans share the storage of 8-bit values.
using Boolean_Impl = ScalarU8_Impl;
using ScalarU16_Impl = Scalar_Impl<uint16_t, kTypeScalar16, 10>;
using ScalarS16_Impl = Scalar_Impl<int16_t, kTypeScalar16, 2>;
using ScalarU32_Impl = Scalar_Impl<uint32_t, kTypeScalar32, 128>;
using ScalarS32_Impl = Scalar_Impl<int32_t, kTypeScalar32, 10>;
using ScalarS64_Impl = Scalar_Impl<int64_t, kTypeScalar64, 128>;

class Rational_Impl : public ValueItem {
public:
    Rational_Impl(const UL* key, int32_t propertyId, int32_t numerator, int32_t denominator)
        : ValueItem(key, kTypeRational, propertyId),
          numerator_(numerator),
          denominator_(denominator) {}
    MXF_POOLED(Rational_Impl, 20)

    int64_t GetValueSize() override { return 8; }
    bool WriteValue(MXFDataSinkI* sink) override;

    int32_t Numerator() const { return numerator_; }
    int32_t Denominator() const { return denominator_; }

private:
    int32_t numerator_;
    int32_t denominator_;
};

// A basic (32-byte) or extended (64-byte) UMID; the length byte (byte 12)
// tells which.
class UMID_Impl : public ValueItem {
public:
    UMID_Impl(const UL* key, int32_t propertyId, const uint8_t* bytes, size_t count);
    MXF_POOLED(UMID_Impl, 10)

    int64_t GetValueSize() override { return IsExtended() ? 64 : 32; }
    bool WriteValue(MXFDataSinkI* sink) override;

    bool IsExtended() const { return bytes_[12] > 0x13; }
    uint8_t LengthByte() const { return bytes_[12]; }
    const uint8_t* Bytes() const { return bytes_; }
    // All 64 bytes as written for an extended UMID.
    void CopyBytes(uint8_t out[64]) const;

private:
    uint8_t bytes_[52] = {};
    // Bytes 52 to 63, held as numbers and written big-endian.
    uint32_t tail_[3] = {};
};

// UTF-16 text, padded with spaces up to an optional fixed length; no
// terminator is written.
class String_Impl : public ValueItem {
public:
    String_Impl(const UL* key, int32_t propertyId) : ValueItem(key, kTypeString, propertyId) {}
    MXF_POOLED(String_Impl, 10)

    // Takes count units (-1: up to the first NUL) and a fixed length (-1: none).
    void Assign(const char16_t* text, int32_t count = -1, int32_t fixedLength = -1);
    // Plain ASCII or Latin-1 text as UTF-16.
    void AssignNarrow(std::string_view text, int32_t fixedLength = -1);

    int64_t GetValueSize() override;
    bool WriteValue(MXFDataSinkI* sink) override;

    const std::u16string& Text() const { return text_; }
    int32_t FixedLength() const { return fixedLength_; }

private:
    std::u16string text_;
    int32_t fixedLength_ = 0;
};

struct TimeStampValue {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Quarter milliseconds: units of 4 ms.
    uint8_t quarterMs = 0;
};

class TimeStamp_Impl : public ValueItem {
public:
    TimeStamp_Impl(const UL* key, int32_t propertyId, const TimeStampValue& value)
        : ValueItem(key, kTypeTimeStamp, propertyId), value_(value) {}
    MXF_POOLED(TimeStamp_Impl, 6)

    int64_t GetValueSize() override { return 8; }
    bool WriteValue(MXFDataSinkI* sink) override;
    const TimeStampValue& Value() const { return value_; }

private:
    TimeStampValue value_;
};

class Version_Impl : public ValueItem {
public:
    Version_Impl(const UL* key, int32_t propertyId, uint8_t major, uint8_t minor)
        : ValueItem(key, kTypeVersion, propertyId), bytes_{major, minor} {}
    MXF_POOLED(Version_Impl, 2)

    int64_t GetValueSize() override { return 2; }
    bool WriteValue(MXFDataSinkI* sink) override { return sink->Write(bytes_, 2); }

private:
    uint8_t bytes_[2];
};

class ProductVersion_Impl : public ValueItem {
public:
    ProductVersion_Impl(const UL* key, int32_t propertyId, uint16_t major, uint16_t minor,
                        uint16_t patch, uint16_t build, uint16_t release)
        : ValueItem(key, kTypeProductVersion, propertyId),
          parts_{major, minor, patch, build, release} {}
    MXF_POOLED(ProductVersion_Impl, 2)

    int64_t GetValueSize() override { return 10; }
    bool WriteValue(MXFDataSinkI* sink) override;

private:
    uint16_t parts_[5];
};

// The 8-byte SMPTE timecode of a system item: frames, seconds, minutes and
// hours as BCD with their flag bits, then four user-bit bytes.
class Timecode_Impl : public ValueItem {
public:
    Timecode_Impl(const UL* key, int32_t propertyId, const TK::BasicTimeCode& value,
                  uint32_t userBits = 0);
    MXF_POOLED(Timecode_Impl, 4)

    int64_t GetValueSize() override { return 8; }
    bool WriteValue(MXFDataSinkI* sink) override;

    // A new value; the bytes are computed again before the next write.
    void SetTimecode(const TK::BasicTimeCode& value);
    // Flag bits to keep in the frames, seconds, minutes and hours bytes.
    void SetFlagBits(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours);
    // The eight bytes as they are written.
    const uint8_t* SMPTEBytes();

private:
    void Compute();

    TK::BasicTimeCode timecode_;
    uint8_t bytes_[8] = {};
    bool computed_ = false;
};

}  // namespace MXF
