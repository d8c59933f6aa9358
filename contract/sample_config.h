/*
 * Defines the side data interface for one sample and the class that stores it. Every member is
 * optional: a setter fills it, and its getter returns whether there is a value and hands that
 * value back through the arguments. Stages pass the interface around, while the concrete class
 * keeps each member in its own value holder and uses Take for both copying and merging.
 */
#pragma once

#include <cstdint>

#include "contract/value_templates.h"

// Side data that travels with one sample: flags, the frame's timecode (four
// BCD bytes packed big-endian, hours on top) and user bits, byte buffers (user
// data, further data, nine 32-bit picture statistics) and two times.
class ICodecSampleConfig {
public:
    // Virtual, so that an object can be deleted through an interface pointer.
    virtual ~ICodecSampleConfig() = default;

    virtual void Reset() = 0;
    // Reset, then take every member the source defines.
    virtual bool CopyFrom(const ICodecSampleConfig* source) = 0;
    // Take every member undefined here that the source defines.
    virtual bool MergeFrom(const ICodecSampleConfig* source) = 0;
    virtual void SetSampleFlag1(bool value) = 0;
    // The result says whether the flag is defined and the argument carries its value, so a flag
    // that is false can be told from one that is missing. Test the result before using the
    // argument.
    virtual bool GetSampleFlag1(bool& value) const = 0;
    // The key-frame flag of the source sample.
    virtual void SetSampleFlag2(bool value) = 0;
    virtual bool GetSampleFlag2(bool& value) const = 0;
    virtual void SetSampleFlag3(bool value) = 0;
    virtual bool GetSampleFlag3(bool& value) const = 0;
    // With the packing described above, 10:20:30:12 is 0x10203012: each decimal digit takes four
    // bits, so the number must not be read as a plain frame count.
    virtual void SetSampleTimecode(std::uint32_t value) = 0;
    virtual bool GetSampleTimecode(std::uint32_t& value) const = 0;
    virtual void SetSampleUserBits(std::uint32_t value) = 0;
    virtual bool GetSampleUserBits(std::uint32_t& value) const = 0;
    virtual bool SetSampleUserData(const void* data, std::uint64_t length) = 0;
    // Gives out a pointer and a length instead of filling a buffer of the caller's; the data is
    // read-only through it.
    virtual bool GetSampleUserData(const void*& data, std::uint64_t& length) const = 0;
    virtual bool SetSampleData2(const void* data, std::uint64_t length) = 0;
    virtual bool GetSampleData2(const void*& data, std::uint64_t& length) const = 0;
    // Nine 32-bit values make a length of 36 bytes, since lengths here count bytes and not values.
    virtual bool SetSampleStatistics(const void* data, std::uint64_t length) = 0;
    virtual bool GetSampleStatistics(const void*& data, std::uint64_t& length) const = 0;
    virtual void SetSampleTime1(std::int64_t value) = 0;
    virtual bool GetSampleTime1(std::int64_t& value) const = 0;
    virtual void SetSampleTime2(std::int64_t value) = 0;
    virtual bool GetSampleTime2(std::int64_t& value) const = 0;
};

namespace SAMPLECONFIG {

// The class shares its name with the namespace, so code outside writes SAMPLECONFIG::SAMPLECONFIG.
class SAMPLECONFIG : public ICodecSampleConfig {
public:
    SAMPLECONFIG() = default;
    // Copies holder by holder, unlike CopyFrom, which accepts any implementation of the interface
    // and goes through its getters.
    SAMPLECONFIG(const SAMPLECONFIG&) = default;
    SAMPLECONFIG& operator=(const SAMPLECONFIG&) = default;
    // The holders are constructed before this body runs, so CopyFrom can reset them. A null source
    // gives an object that has only been reset. Being explicit, it keeps a bare pointer from
    // turning into a configuration unnoticed.
    explicit SAMPLECONFIG(const ICodecSampleConfig* source) { CopyFrom(source); }
    ~SAMPLECONFIG() override = default;

    void Reset() override;
    bool CopyFrom(const ICodecSampleConfig* source) override;
    bool MergeFrom(const ICodecSampleConfig* source) override;
    void SetSampleFlag1(bool v) override { flag1_.Set(v); }
    bool GetSampleFlag1(bool& v) const override { return flag1_.Get(v); }
    void SetSampleFlag2(bool v) override { flag2_.Set(v); }
    bool GetSampleFlag2(bool& v) const override { return flag2_.Get(v); }
    void SetSampleFlag3(bool v) override { flag3_.Set(v); }
    bool GetSampleFlag3(bool& v) const override { return flag3_.Get(v); }
    void SetSampleTimecode(std::uint32_t v) override { timecode_.Set(v); }
    bool GetSampleTimecode(std::uint32_t& v) const override { return timecode_.Get(v); }
    void SetSampleUserBits(std::uint32_t v) override { userBits_.Set(v); }
    bool GetSampleUserBits(std::uint32_t& v) const override { return userBits_.Get(v); }
    // The holder's own result is passed back, so a caller can see whether the bytes were accepted;
    // the single-value setters have no result to give.
    bool SetSampleUserData(const void* data, std::uint64_t length) override {
        return userData_.Set(data, length);
    }
    bool GetSampleUserData(const void*& data, std::uint64_t& length) const override {
        return userData_.Get(data, length);
    }
    bool SetSampleData2(const void* data, std::uint64_t length) override {
        return data2_.Set(data, length);
    }
    bool GetSampleData2(const void*& data, std::uint64_t& length) const override {
        return data2_.Get(data, length);
    }
    bool SetSampleStatistics(const void* data, std::uint64_t length) override {
        return statistics_.Set(data, length);
    }
    bool GetSampleStatistics(const void*& data, std::uint64_t& length) const override {
        return statistics_.Get(data, length);
    }
    void SetSampleTime1(std::int64_t v) override { time1_.Set(v); }
    bool GetSampleTime1(std::int64_t& v) const override { return time1_.Get(v); }
    void SetSampleTime2(std::int64_t v) override { time2_.Set(v); }
    bool GetSampleTime2(std::int64_t& v) const override { return time2_.Get(v); }

private:
    // Shared by CopyFrom, which passes false after a Reset, and MergeFrom, which passes true to
    // fill only the gaps. It does not reset anything itself.
    void Take(const ICodecSampleConfig& source, bool onlyUndefined);

    // A member added here must also be added to Reset and Take: without the first, an old value
    // would survive into the next sample; without the second, copies and merges would lose it.
    CONFIG::VALUESINGLE<bool> flag1_;
    CONFIG::VALUESINGLE<bool> flag2_;
    CONFIG::VALUESINGLE<bool> flag3_;
    CONFIG::VALUESINGLE<std::uint32_t> timecode_;
    CONFIG::VALUESINGLE<std::uint32_t> userBits_;
    CONFIG::VALUEBYTEARRAY userData_;
    CONFIG::VALUEBYTEARRAY data2_;
    CONFIG::VALUEBYTEARRAY statistics_;
    CONFIG::VALUESINGLE<std::int64_t> time1_;
    CONFIG::VALUESINGLE<std::int64_t> time2_;
};

}  // namespace SAMPLECONFIG
