#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/refcount.h"

namespace TK {

// The value part of a timecode: actual frames since 00:00:00:00 at a nominal
// whole rate, optionally with SMPTE drop-frame numbering (30 and 60 fps).
class BasicTimeCode {
public:
    // How SetFromHMSF treats a drop-frame label that the numbering skips.
    enum SkippedLabel { kTakeAsIs = 0, kMoveToNext = 2, kReject = 3 };

    void SetRate(uint32_t fps, bool dropFrame);
    // Stores n wrapped into [0, frames per day) and makes the value valid.
    void SetFrame(int64_t n);
    // From hours, minutes, seconds and frames; a skipped drop-frame label
    // moves to the first existing frame of that second. Out-of-range parts
    // leave count 0 and the value not valid.
    void Set(uint32_t h, uint32_t m, uint32_t s, uint32_t f);
    void SetFromHMSF(uint32_t h, uint32_t m, uint32_t s, uint32_t f, int mode);
    // One frame on, wrapping at one day when valid.
    void Increment();

    // The frame count as the label counts it (skipped labels included).
    int64_t DisplayCount() const;
    uint32_t Hours() const;
    uint32_t Minutes() const;
    uint32_t Seconds() const;
    uint32_t Frames() const;
    // BCD bytes; a value that is not valid reads hours 0x25 and zeros.
    uint8_t GetHoursBCD() const;
    uint8_t GetMinutesBCD() const;
    uint8_t GetSecondsBCD() const;
    uint8_t GetFramesBCD() const;

    int32_t FrameCount() const { return frame_; }
    bool IsValid() const { return valid_; }
    bool IsDropFrame() const { return dropFrame_; }
    uint32_t FrameRate() const { return fps_; }
    int32_t DroppedPerMinute() const { return droppedPerMinute_; }
    int32_t DroppedPerTenMinutes() const { return droppedPerTenMinutes_; }
    int32_t FramesPerMinute() const { return nominalPerMinute_; }
    int32_t FramesPerDroppedMinute() const { return actualPerMinute_; }
    int32_t FramesPerTenMinutes() const { return perTenMinutes_; }
    int32_t FramesPerDay() const { return perDay_; }

    static uint8_t ToBCD(uint32_t value) {
        return static_cast<uint8_t>((value / 10) * 16 + value % 10);
    }

protected:
    int32_t frame_ = 0;
    bool dropFrame_ = false;
    bool valid_ = true;
    uint32_t fps_ = 25;
    int32_t droppedPerMinute_ = 0;
    int32_t droppedPerTenMinutes_ = 0;
    int32_t nominalPerMinute_ = 1500;
    int32_t actualPerMinute_ = 1500;
    int32_t perTenMinutes_ = 15000;
    int32_t perDay_ = 2160000;
};

// What a timecode carries beside its value: user bits and flag bits.
struct SMPTEData {
    uint32_t userBits = 0;
    uint8_t flags = 0;
};

// The base of the toolkit's timecode objects: content under the one
// process-wide timecode lock.
class TimecodeLockedObj : public CObjSharedLock {
public:
    TimecodeLockedObj() : CObjSharedLock(&TimecodeLock()) {}
    TimecodeLockedObj(const TimecodeLockedObj& other) : CObjSharedLock(other) {}
};

class TimeCode_Impl : public TimecodeLockedObj, public BasicTimeCode, public SMPTEData {
public:
    TimeCode_Impl() = default;
    TimeCode_Impl(const TimeCode_Impl& other) = default;

    // Packed BCD HH MM SS FF, hours in the top byte; 0x25000000 when not valid.
    uint32_t GetBCD() const;
};

// A timecode that takes its memory from the timecode pool (200 blocks per
// chunk); shared by handle and copied on write.
class AllocTimecode_Impl : public TimeCode_Impl {
public:
    AllocTimecode_Impl() = default;
    AllocTimecode_Impl(const AllocTimecode_Impl& other) = default;

    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    // A new valid 00:00:00:00 at 25 fps, non-drop, with one reference.
    static Ptr<AllocTimecode_Impl> Create();
    static void MakeUnique(Ptr<AllocTimecode_Impl>& handle) { MakeUniqueShared(handle); }
};

// Handle of a pooled timecode.
class Timecode {
public:
    Timecode() = default;
    static Timecode Create();

    void SetRate(uint32_t fps, bool dropFrame);
    void SetFrame(int64_t n);
    void Set(uint32_t h, uint32_t m, uint32_t s, uint32_t f);
    void SetFromHMSF(uint32_t h, uint32_t m, uint32_t s, uint32_t f, int mode);
    // Sets the rate and the value from a packed BCD time address (hours in
    // the top byte); returns the drop-frame state.
    bool SetFromBCD(uint32_t fps, uint32_t bcd, bool dropFrame);
    // One frame on; returns a handle to the value before the increment.
    Timecode Increment();

    uint8_t GetHoursBCD() const;
    uint8_t GetMinutesBCD() const;
    uint8_t GetSecondsBCD() const;
    uint8_t GetFramesBCD() const;
    // Hours, minutes, seconds, frames; returns the valid flag.
    bool GetBcdHmsf(uint8_t out[4]) const;
    // Frames, seconds, minutes, hours (hours most significant as a
    // little-endian 32-bit number); returns the valid flag.
    bool GetBcdFsmh(uint8_t out[4]) const;
    uint32_t GetBCD() const;

    bool IsDropFrame() const;
    uint32_t GetFrameRate() const;
    int32_t GetFrameCount() const;
    bool IsValid() const;

    AllocTimecode_Impl* Get() const { return impl_.Get(); }
    Ptr<AllocTimecode_Impl>& Handle() { return impl_; }

private:
    explicit Timecode(Ptr<AllocTimecode_Impl> impl) : impl_(std::move(impl)) {}
    AllocTimecode_Impl& Writable();
    const TimeCode_Impl& Readable() const;

    Ptr<AllocTimecode_Impl> impl_;
};

// The importer's name for the same handle.
using AllocTimecode_Env = Timecode;

}  // namespace TK
