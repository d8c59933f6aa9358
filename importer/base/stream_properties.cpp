/*
 * Fills the shared format records of streams, keeps them in a source's list and converts timecodes
 * to and from BCD. The setters go through Writable, which gives the handle a record of its own
 * before the change, so other holders do not see it. AddStream does the same for the list, whose
 * entries FindStream picks by media kind.
 */
#include "importer/base/stream_properties.h"

#include <algorithm>
#include <cstring>
#include "toolkit/tk_lock.h"

namespace DPIPEL {

namespace {

// Null text counts as empty. Everything after the copied text is zeroed, so nothing of a longer
// earlier label stays behind.
void CopyLabel(char (&target)[StreamProperties_I::kNameBytes], const char* text) {
    const size_t n = text ? std::min(std::strlen(text), StreamProperties_I::kNameBytes - 1) : 0;
    std::memcpy(target, text ? text : "", n);
    std::memset(target + n, 0, StreamProperties_I::kNameBytes - n);
}

}  // namespace

StreamProperties_I::StreamProperties_I()
    : startTimecode(TK::Timecode::Create()), audioStartTimecode(TK::Timecode::Create()) {}

void StreamProperties_I::Instantiate(TK::Ptr<StreamProperties_I>& handle) {
    if (!handle) handle = TK::Ptr<StreamProperties_I>(new StreamProperties_I());
}

// Use the returned reference at once: when the handle has been shared again, a write through it
// would reach the other holders too.
StreamProperties_I& StreamProperties_Env::Writable() {
    StreamProperties_I::Instantiate(*this);
    StreamProperties_I::MakeUnique(*this);
    return *Get();
}

void StreamProperties_Env::SetName(const char* text) {
    StreamProperties_I& p = Writable();
    CopyLabel(p.name, text);
    p.presence |= PROP_NAME;
}

void StreamProperties_Env::SetSecondLabel(const char* text) {
    StreamProperties_I& p = Writable();
    CopyLabel(p.secondLabel, text);
    p.presence |= PROP_SECOND_LABEL;
}

void StreamSet_I::Instantiate(TK::Ptr<StreamSet_I>& handle) {
    if (!handle) handle = TK::Ptr<StreamSet_I>(new StreamSet_I());
}

bool StreamSet_I::FindStream(int32_t mediaKind, uint32_t n, StreamProperties_Env& out) {
    TK::ScopedLock<StreamSet_I> guard(*this);
    for (const auto& stream : streams_) {
        if (!stream || stream->mediaKind != mediaKind) continue;
        // Only streams of the wanted kind count n down: in a list of video, audio, audio, the
        // audio stream with n = 1 is the third entry.
        if (n-- == 0) {
            out = stream;
            return true;
        }
    }
    return false;
}

size_t StreamSet_I::Count() {
    TK::ScopedLock<StreamSet_I> guard(*this);
    return streams_.size();
}

void StreamSet_Env::AddStream(const StreamProperties_Env& properties) {
    StreamSet_I::Instantiate(*this);
    StreamSet_I::MakeUnique(*this);
    // Locked only now, because MakeUnique may have put a clone in the handle.
    TK::ScopedLock<StreamSet_I> guard(*Get());
    Get()->streams_.push_back(properties);
}

TK::Ptr<TK::ID_I> MakeStreamID(const uint8_t bytes[16]) {
    return TK::ID_I::FromBytes(bytes);
}

uint64_t GetBCD(const TK::Timecode& timecode) {
    // The value is copied under the shared timecode lock so that the arithmetic below runs without
    // it.
    const TK::TimeCode_Impl value = [&timecode] {
        if (!timecode.Get()) return TK::TimeCode_Impl();
        TK::CSGuard guard(TK::TimecodeLock());
        return TK::TimeCode_Impl(*timecode.Get());
    }();
    uint32_t low = 0x25000000;
    if (value.IsValid() && value.FrameRate() > 0) {
        const int64_t label = value.DisplayCount();
        const int64_t fps = value.FrameRate();
        const int64_t seconds = label / fps;
        const uint32_t frames = static_cast<uint32_t>(label % fps);
        const uint32_t hours = static_cast<uint32_t>(seconds / 3600);
        const uint32_t minutes = static_cast<uint32_t>(seconds / 60 % 60);
        const uint32_t secs = static_cast<uint32_t>(seconds % 60);
        // At 25 frames a second, label 93079 is 3723 seconds and 4 frames, or 01:02:03:04, packed
        // as 0x01020304.
        low = ((hours / 10) % 4) << 28 | (hours % 10) << 24 | (minutes / 10) << 20 |
              (minutes % 10) << 16 | (secs / 10) << 12 | (secs % 10) << 8 | (frames / 10) << 4 |
              (frames % 10);
    }
    return uint64_t(value.userBits) << 32 | low;
}

bool SetFromBCD(TK::Timecode& timecode, uint32_t bcd, uint32_t rate, bool dropFrame) {
    timecode.SetRate(rate, dropFrame);
    // The masks keep just the digit bits and drop the bits above each tens digit, so 0x81020304
    // also reads as 01:02:03:04.
    const uint32_t hours = (bcd >> 28 & 0x3) * 10 + (bcd >> 24 & 0xF);
    const uint32_t minutes = (bcd >> 20 & 0x7) * 10 + (bcd >> 16 & 0xF);
    const uint32_t seconds = (bcd >> 12 & 0x7) * 10 + (bcd >> 8 & 0xF);
    const uint32_t frames = (bcd >> 4 & 0x7) * 10 + (bcd & 0xF);
    timecode.SetFromHMSF(hours, minutes, seconds, frames, TK::BasicTimeCode::kMoveToNext);
    return timecode.IsValid();
}

}  // namespace DPIPEL
