/*
 * Keeps a time of day as a count of frames since midnight and converts it to and from hours,
 * minutes, seconds and frames, with drop-frame numbering at 30 and 60 fps. SetRate derives the
 * frame totals that the setters and DisplayCount work with, so the rate has to be set before a
 * time. Timecode is a handle on a pooled AllocTimecode_Impl: its setters obtain the object from
 * Writable and change it under TimecodeLock, while its getters go through Readable.
 */
#include "toolkit/timecode.h"

#include <new>

#include "toolkit/fsb_allocator.h"

namespace TK {

namespace {

LockedFSBAllocator<AllocTimecode_Impl>& TimecodePool() {
    // Lives until the process ends: timecodes released during static
    // destruction still return their blocks.
    using Allocator = LockedFSBAllocator<AllocTimecode_Impl>;
    alignas(Allocator) static unsigned char storage[sizeof(Allocator)];
    // Placement new into static storage means no destructor is registered for exit. The static
    // pointer makes the construction happen once, even if several threads arrive together.
    static Allocator* pool = new (storage) Allocator(200);
    return *pool;
}

}  // namespace

void BasicTimeCode::SetRate(uint32_t fps, bool dropFrame) {
    // fps_ is a divisor in the getters, so it must not be 0.
    if (fps == 0) fps = 1;
    dropFrame_ = dropFrame && (fps == 30 || fps == 60);
    fps_ = fps;
    droppedPerMinute_ = dropFrame_ ? (fps == 30 ? 2 : 4) : 0;
    droppedPerTenMinutes_ = 9 * droppedPerMinute_;
    nominalPerMinute_ = static_cast<int32_t>(fps * 60);
    actualPerMinute_ = nominalPerMinute_ - droppedPerMinute_;
    // Drop-frame skips labels in nine of every ten minutes. At 30 fps that is 2 a minute and 18
    // per ten minutes, leaving 17982 frames, and 144 such spans make a day of 2589408. frame_ is
    // not recalculated, so an existing count may display as another time.
    perTenMinutes_ = static_cast<int32_t>(fps * 600) - droppedPerTenMinutes_;
    perDay_ = 144 * perTenMinutes_;
}

void BasicTimeCode::SetFrame(int64_t n) {
    int64_t day = perDay_;
    // The remainder of a negative number is negative in C++, hence the second step: -1 becomes the
    // last frame of the day.
    frame_ = static_cast<int32_t>(((n % day) + day) % day);
    valid_ = true;
}

void BasicTimeCode::Set(uint32_t h, uint32_t m, uint32_t s, uint32_t f) {
    SetFromHMSF(h, m, s, f, kMoveToNext);
}

void BasicTimeCode::SetFromHMSF(uint32_t h, uint32_t m, uint32_t s, uint32_t f, int mode) {
    if (h > 23 || m >= 60 || s >= 60 || f >= fps_) {
        frame_ = 0;
        valid_ = false;
        return;
    }
    const int64_t minutes = int64_t(h) * 60 + m;
    const int64_t base = int64_t(fps_) * (minutes * 60 + s);
    int64_t count = base + f;
    valid_ = true;
    if (dropFrame_) {
        // These labels do not exist in drop-frame: at 30 fps, 00:01:00:00 and :01. kMoveToNext
        // turns them into 00:01:00:02; kReject marks the timecode invalid but still stores a
        // count.
        if (minutes % 10 != 0 && s == 0 && f < static_cast<uint32_t>(droppedPerMinute_)) {
            if (mode == kMoveToNext) {
                count = base + droppedPerMinute_;
            } else if (mode == kReject) {
                valid_ = false;
            }
        }
        // Takes off the labels skipped so far. At 30 fps, 00:11:00:02 is label 19802, less 2 for
        // one minute and 18 for the full ten, so frame 19782.
        count -= (minutes % 10) * droppedPerMinute_ + (minutes / 10) * droppedPerTenMinutes_;
    }
    if (valid_ && perDay_ != 0) {
        while (count < 0) count += perDay_;
        while (count >= perDay_) count -= perDay_;
    }
    frame_ = static_cast<int32_t>(count);
}

void BasicTimeCode::Increment() {
    int64_t next = int64_t(frame_) + 1;
    if (valid_ && next >= perDay_) next -= perDay_;
    frame_ = static_cast<int32_t>(next);
}

// Turns the frame count back into a label number by adding the skipped labels, the reverse of the
// subtraction in SetFromHMSF. The first minute of each ten skips none and is n frames long, the
// others a. At 30 fps, frame 1800 gives 1802, shown as 00:01:00:02.
int64_t BasicTimeCode::DisplayCount() const {
    const int64_t c = frame_;
    if (!dropFrame_) return c;
    const int64_t t = perTenMinutes_, n = nominalPerMinute_, a = actualPerMinute_,
                  d = droppedPerMinute_;
    const int64_t k = c + (c / t) * 9 * d;
    const int64_t r = c % t;
    return r < n ? k : k + ((r - n) / a + 1) * d;
}

uint32_t BasicTimeCode::Hours() const {
    return static_cast<uint32_t>(DisplayCount() / fps_ / 3600);
}
uint32_t BasicTimeCode::Minutes() const {
    return static_cast<uint32_t>(DisplayCount() / fps_ / 60 % 60);
}
uint32_t BasicTimeCode::Seconds() const {
    return static_cast<uint32_t>(DisplayCount() / fps_ % 60);
}
uint32_t BasicTimeCode::Frames() const {
    return static_cast<uint32_t>(DisplayCount() % fps_);
}

uint8_t BasicTimeCode::GetHoursBCD() const {
    // 0x25 marks an invalid timecode, as a valid hour ends at 0x23. With the other fields 0,
    // GetBCD then returns 0x25000000.
    return valid_ ? ToBCD(Hours()) : 0x25;
}
uint8_t BasicTimeCode::GetMinutesBCD() const {
    return valid_ ? ToBCD(Minutes()) : 0;
}
uint8_t BasicTimeCode::GetSecondsBCD() const {
    return valid_ ? ToBCD(Seconds()) : 0;
}
uint8_t BasicTimeCode::GetFramesBCD() const {
    return valid_ ? ToBCD(Frames()) : 0;
}

uint32_t TimeCode_Impl::GetBCD() const {
    return uint32_t(GetHoursBCD()) << 24 | uint32_t(GetMinutesBCD()) << 16 |
           uint32_t(GetSecondsBCD()) << 8 | GetFramesBCD();
}

void* AllocTimecode_Impl::operator new(size_t size) {
    // An object larger than a pool block, such as a bigger derived class, goes to the global heap.
    // operator delete repeats this test, so both must see the same size.
    if (size > FSBStorage<AllocTimecode_Impl>::kBlockSize) return ::operator new(size);
    return TimecodePool().Allocate();
}

void AllocTimecode_Impl::operator delete(void* block, size_t size) {
    if (block == nullptr) return;
    if (size > FSBStorage<AllocTimecode_Impl>::kBlockSize) {
        ::operator delete(block);
        return;
    }
    TimecodePool().Deallocate(block);
}

Ptr<AllocTimecode_Impl> AllocTimecode_Impl::Create() {
    return Ptr<AllocTimecode_Impl>(new AllocTimecode_Impl());
}

Timecode Timecode::Create() {
    return Timecode(AllocTimecode_Impl::Create());
}

// Every change starts here: an empty handle gets a fresh object, and MakeUnique runs before the
// caller writes.
AllocTimecode_Impl& Timecode::Writable() {
    if (!impl_) impl_ = AllocTimecode_Impl::Create();
    AllocTimecode_Impl::MakeUnique(impl_);
    return *impl_;
}

// Reading does not create an object, so an empty handle stays empty.
const TimeCode_Impl& Timecode::Readable() const {
    // An empty handle reads as a default timecode.
    static const TimeCode_Impl fallback;
    return impl_ ? *impl_ : fallback;
}

void Timecode::SetRate(uint32_t fps, bool dropFrame) {
    AllocTimecode_Impl& t = Writable();
    CSGuard guard(TimecodeLock());
    t.SetRate(fps, dropFrame);
}

void Timecode::SetFrame(int64_t n) {
    AllocTimecode_Impl& t = Writable();
    CSGuard guard(TimecodeLock());
    t.SetFrame(n);
}

void Timecode::Set(uint32_t h, uint32_t m, uint32_t s, uint32_t f) {
    AllocTimecode_Impl& t = Writable();
    CSGuard guard(TimecodeLock());
    t.Set(h, m, s, f);
}

void Timecode::SetFromHMSF(uint32_t h, uint32_t m, uint32_t s, uint32_t f, int mode) {
    AllocTimecode_Impl& t = Writable();
    CSGuard guard(TimecodeLock());
    t.SetFromHMSF(h, m, s, f, mode);
}

// Returns whether drop-frame is in effect, not whether it was asked for: 25 fps gives false.
bool Timecode::SetFromBCD(uint32_t fps, uint32_t bcd, bool dropFrame) {
    auto digits = [](uint32_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); };
    AllocTimecode_Impl& t = Writable();
    CSGuard guard(TimecodeLock());
    // The rate comes first because SetFromHMSF checks the frame number and skips labels by it. An
    // hour byte of 0x25 decodes to 25 and so makes the timecode invalid again.
    t.SetRate(fps, dropFrame);
    t.SetFromHMSF(digits(bcd >> 24 & 0xFF), digits(bcd >> 16 & 0xFF), digits(bcd >> 8 & 0xFF),
                  digits(bcd & 0xFF), BasicTimeCode::kMoveToNext);
    return t.IsDropFrame();
}

Timecode Timecode::Increment() {
    // Copied before the step, so the caller gets the old value, as with a postfix ++.
    Timecode before = *this;
    AllocTimecode_Impl& t = Writable();
    CSGuard guard(TimecodeLock());
    t.Increment();
    return before;
}

uint8_t Timecode::GetHoursBCD() const {
    return Readable().GetHoursBCD();
}
uint8_t Timecode::GetMinutesBCD() const {
    return Readable().GetMinutesBCD();
}
uint8_t Timecode::GetSecondsBCD() const {
    return Readable().GetSecondsBCD();
}
uint8_t Timecode::GetFramesBCD() const {
    return Readable().GetFramesBCD();
}

// The four bytes are written even when the result is false; they are then 0x25, 0, 0, 0.
bool Timecode::GetBcdHmsf(uint8_t out[4]) const {
    const TimeCode_Impl& t = Readable();
    out[0] = t.GetHoursBCD();
    out[1] = t.GetMinutesBCD();
    out[2] = t.GetSecondsBCD();
    out[3] = t.GetFramesBCD();
    return t.IsValid();
}

bool Timecode::GetBcdFsmh(uint8_t out[4]) const {
    const TimeCode_Impl& t = Readable();
    out[0] = t.GetFramesBCD();
    out[1] = t.GetSecondsBCD();
    out[2] = t.GetMinutesBCD();
    out[3] = t.GetHoursBCD();
    return t.IsValid();
}

uint32_t Timecode::GetBCD() const {
    return Readable().GetBCD();
}
bool Timecode::IsDropFrame() const {
    return Readable().IsDropFrame();
}
uint32_t Timecode::GetFrameRate() const {
    return Readable().FrameRate();
}
int32_t Timecode::GetFrameCount() const {
    return Readable().FrameCount();
}
bool Timecode::IsValid() const {
    return Readable().IsValid();
}

}  // namespace TK
