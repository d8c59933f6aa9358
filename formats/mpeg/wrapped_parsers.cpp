/*
 * Keeps a clock per track by counting pictures or samples and turning the count into 100 ns ticks
 * when a time is needed, so rounding errors do not add up from frame to frame. Feeding a parser
 * triggers the overridden event methods, which pass events on with the track number and with the
 * position base added. Init must run before the clock can be set; an earlier SetTimeBase is stored
 * and applied at the end of Init. The count moves on after a picture or frame has been reported,
 * so the first one carries the starting time.
 */
#include "formats/mpeg/wrapped_parsers.h"

#include <cstring>

namespace {

const uint8_t kUserDataUuid0[16] = {0x56, 0x77, 0xC2, 0x77, 0xF3, 0x58, 0x47, 0x48,
                                    0x89, 0x97, 0x9F, 0x39, 0xEC, 0xFD, 0xF1, 0xB9};
const uint8_t kUserDataUuid1[16] = {0xC1, 0x25, 0x81, 0xE0, 0xFE, 0x4A, 0x11, 0xDF,
                                    0x9A, 0x41, 0x00, 0x02, 0xA5, 0xD5, 0xC5, 0x1B};
constexpr uint64_t kTicks = 10000000;

}  // namespace

void WrappedAVCParser::Init(int32_t track, IAVCCallback* callback, int64_t numerator,
                            int64_t denominator) {
    track_ = track;
    callback_ = callback;
    numerator_ = numerator > 0 ? static_cast<uint64_t>(numerator) : 1;
    denominator_ = denominator > 0 ? static_cast<uint64_t>(denominator) : 1;
    // Has to be set before the pending time is applied, or SetTimeBase would just store it again.
    initialised_ = true;
    Reset(1);
    if (pending_) {
        pending_ = false;
        SetTimeBase(pendingTime_);
    }
}

// A nonzero mode sets the clock back to zero, while mode 0 keeps the picture count. Either way the
// next picture is taken as IDR until a NAL unit says otherwise.
void WrappedAVCParser::Reset(uint8_t mode) {
    idr_ = true;
    pictureSeen_ = false;
    SetSavedReportErrors(mode);
    ResetStartCodeScanner();
    if (mode != 0) {
        AVCParser::Reset(0, mode);
        pictures_ = 0;
    } else {
        AVCParser::Reset(2, 0);
    }
}

void WrappedAVCParser::SetTimeBase(int64_t time) {
    if (!initialised_) {
        pendingTime_ = time;
        pending_ = true;
        return;
    }
    Reset(0);
    // Adding half the divisor rounds to the nearest picture. At 30000/1001 a time of 333666 gives
    // 15014980000 / 10010000000, which is picture 1 again although that time had been cut down.
    pictures_ = (denominator_ * 5000000 + static_cast<uint64_t>(time) * numerator_) /
                (denominator_ * kTicks);
}

void WrappedAVCParser::Feed(const uint8_t* data, int32_t length, int32_t positionBase) {
    // Stored before parsing because the events raised by the call below add it to their positions.
    base_ = positionBase;
    MPEG::MPEG4AVCParser::Feed(data, length);
}

// This is the time of the next picture to start: at 25/1 it is 400000 once the first picture has
// been reported.
int64_t WrappedAVCParser::GetTime() const {
    return static_cast<int64_t>(pictures_ * denominator_ * kTicks / numerator_);
}

void WrappedAVCParser::OnNalUnit(int32_t position, uint8_t, uint8_t type) {
    // Type 5 is an IDR slice and type 1 a non-IDR slice; other types, such as parameter sets,
    // leave the flag as it was.
    if (type == 5) idr_ = true;
    if (type == 1) idr_ = false;
    if (callback_) callback_->OnNalStart(track_, position + base_);
}

void WrappedAVCParser::OnSliceHeader(int32_t position, const MPEG::AVCSliceHeader& slice) {
    // A slice starting at macroblock 0 opens a picture. Later slices have a higher number and must
    // not advance the clock.
    if (slice.first_mb_in_slice == 0) {
        if (callback_) {
            callback_->OnPictureStart(track_, position + base_, idr_ ? 0 : 1);
            callback_->OnPictureTime(
                track_, static_cast<int64_t>(denominator_ * pictures_ * kTicks / numerator_));
        }
        pictureSeen_ = true;
        ++pictures_;
    }
    const int32_t t = slice.slice_type;
    // Types 2 and 7 are I, 4 and 9 are SI; the rest predict from other pictures. This runs after
    // the report above, so it affects IsIdrPicture and later pictures, not the one just reported.
    if (t != 2 && t != 4 && t != 7 && t != 9) idr_ = false;
}

void WrappedAVCParser::OnUserDataUnregistered(int32_t position, const uint8_t* uuid,
                                              int32_t length) {
    if (std::memcmp(uuid, kUserDataUuid0, 16) == 0)
        userDataMode_ = 0;
    else if (std::memcmp(uuid, kUserDataUuid1, 16) == 0)
        userDataMode_ = 1;
    else {
        // Mode 2 makes OnUserDataBytes ignore the content of this message.
        userDataMode_ = 2;
        return;
    }
    userDataLeft_ = length;
    if (callback_) callback_->OnUserDataBegin(userDataMode_, track_, position + base_, length);
}

void WrappedAVCParser::OnUserDataBytes(int32_t position, const uint8_t*, const uint8_t* bytes,
                                       int32_t count) {
    if (userDataMode_ > 1) return;
    // Compare before subtracting: with 100 bytes announced, a piece of 60 leaves 40, and the next
    // piece of 40 is then the last.
    const bool complete = count == userDataLeft_;
    userDataLeft_ -= count;
    if (callback_)
        callback_->OnUserDataChunk(userDataMode_, track_, position + base_, bytes, count, complete);
}

void WrappedADTSParser::Init(int32_t track, IADTSCallback* callback, int64_t sampleRate,
                             int64_t samplesPerFrame) {
    track_ = track;
    callback_ = callback;
    sampleRate_ = sampleRate > 0 ? sampleRate : 48000;
    samplesPerFrame_ = samplesPerFrame;
    initialised_ = true;
    MPEG::MPEG4ADTSParser::Reset();
    samples_ = 0;
    if (pending_) {
        pending_ = false;
        // Rounds to the nearest sample: at 44100 Hz a time of 10000 is 44.1 samples and becomes
        // 44.
        samples_ = (sampleRate_ * pendingTime_ + 5000000) / 10000000;
    }
}

void WrappedADTSParser::SetTimeBase(int64_t time) {
    if (!initialised_) {
        pendingTime_ = time;
        pending_ = true;
        return;
    }
    MPEG::MPEG4ADTSParser::Reset();
    samples_ = (sampleRate_ * time + 5000000) / 10000000;
}

void WrappedADTSParser::Reset() {
    MPEG::MPEG4ADTSParser::Reset();
    samples_ = 0;
}

// Half the rate is added to round to the nearest tick. The count stays put until OnAdtsFrameEnd,
// so the events of one frame share the same time.
int64_t WrappedADTSParser::FrameTime() const {
    return (samples_ * 10000000 + sampleRate_ / 2) / sampleRate_;
}

void WrappedADTSParser::OnAdtsHeader(int32_t position, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t,
                                     uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
    if (!callback_) return;
    callback_->OnFrameStart(track_, position + base_);
    callback_->OnFrameTime(track_, FrameTime(), sampleRate_);
}

void WrappedADTSParser::OnAdtsFrame(int32_t position, uint16_t length, uint16_t headerLength,
                                    uint16_t, uint8_t) {
    // Kept for OnAdtsFrameEnd, which is not given the header length. A header as long as the frame
    // or longer counts as no payload.
    payload_ = length > headerLength ? length - headerLength : 0;
    if (callback_)
        callback_->OnFramePayload(track_, position + base_, FrameTime(), length - headerLength);
}

void WrappedADTSParser::OnAdtsFrameEnd(int32_t position, uint16_t length) {
    if (callback_) callback_->OnFrameEnd(track_, position + base_, FrameTime(), length);
    // A raw data block of one byte holds no channel element (only its end mark): it
    // decodes to no sound, so the next frame starts at the same sample. Writers fill
    // content packages shorter than a frame with such units.
    if (payload_ > 1) samples_ += samplesPerFrame_;
}
