/*
 * Turns property values into their stored bytes: each WriteValue lays its fields out in an array
 * and hands it to the sink, returning false when a write is refused. Strings go out in blocks
 * because their length is open. A timecode keeps its bytes between writes and computes them again
 * only after a setter has marked them stale.
 */
#include "formats/mxf/values.h"

#include <algorithm>

#include "formats/mxf/container.h"

namespace MXF {

bool Rational_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[8];
    // The cast keeps the two's complement pattern, so -1 is written as ff ff ff ff.
    PutBE(bytes, static_cast<uint32_t>(numerator_), 4);
    PutBE(bytes + 4, static_cast<uint32_t>(denominator_), 4);
    return sink->Write(bytes, 8);
}

UMID_Impl::UMID_Impl(const UL* key, int32_t propertyId, const uint8_t* bytes, size_t count)
    : ValueItem(key, kTypeUMID, propertyId) {
    count = std::min<size_t>(count, 64);
    std::memcpy(bytes_, bytes, std::min<size_t>(count, 52));
    // A tail word is taken only when all four of its bytes were given: a count of 58 fills the
    // first word and ignores the last two bytes. What is not filled stays zero.
    for (size_t i = 0; i < 3; ++i)
        if (count >= 56 + 4 * i) tail_[i] = static_cast<uint32_t>(GetBE(bytes + 52 + 4 * i, 4));
}

void UMID_Impl::CopyBytes(uint8_t out[64]) const {
    std::memcpy(out, bytes_, 52);
    for (int i = 0; i < 3; ++i) PutBE(out + 52 + 4 * i, tail_[i], 4);
}

bool UMID_Impl::WriteValue(MXFDataSinkI* sink) {
    // The length byte picks the form here and in GetValueSize, so the announced size and the bytes
    // written agree.
    if (!IsExtended()) return sink->Write(bytes_, 32);
    uint8_t tail[12];
    for (int i = 0; i < 3; ++i) PutBE(tail + 4 * i, tail_[i], 4);
    return sink->Write(bytes_, 52) && sink->Write(tail, 12);
}

void String_Impl::Assign(const char16_t* text, int32_t count, int32_t fixedLength) {
    if (count < 0) {
        count = 0;
        while (text != nullptr && text[count] != 0) ++count;
    }
    // The fixed length is a minimum, not a limit: longer text is kept whole.
    fixedLength_ = fixedLength < 0 ? 0 : fixedLength;
    // The storage keeps room for the padded length; it grows only when short.
    text_.reserve(static_cast<size_t>(std::max(count, fixedLength_)));
    text_.assign(text != nullptr ? text : u"", static_cast<size_t>(count));
}

void String_Impl::AssignNarrow(std::string_view text, int32_t fixedLength) {
    std::u16string wide(text.begin(), text.end());
    // Where char is signed, the copy above turns 0xE9 into 0xFFE9; going through unsigned char
    // gives the Latin-1 code 0x00E9.
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
    Assign(wide.data(), static_cast<int32_t>(wide.size()), fixedLength);
}

int64_t String_Impl::GetValueSize() {
    // Three units with a fixed length of 5 take 10 bytes; seven units take 14.
    return 2 * std::max<int64_t>(static_cast<int64_t>(text_.size()), fixedLength_);
}

bool String_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[256];
    int32_t used = 0;
    const int64_t units = GetValueSize() / 2;
    for (int64_t i = 0; i < units; ++i) {
        const char16_t unit = i < static_cast<int64_t>(text_.size()) ? text_[i] : u' ';
        PutBE(bytes + used, unit, 2);
        used += 2;
        // Each unit adds two bytes, so the buffer fills exactly at 128 units. A text of 300 units
        // goes out as 256, 256 and 88 bytes.
        if (used == sizeof bytes) {
            if (!sink->Write(bytes, used)) return false;
            used = 0;
        }
    }
    return used == 0 || sink->Write(bytes, used);
}

bool TimeStamp_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[8];
    PutBE(bytes, value_.year, 2);
    bytes[2] = value_.month;
    bytes[3] = value_.day;
    bytes[4] = value_.hour;
    bytes[5] = value_.minute;
    bytes[6] = value_.second;
    bytes[7] = value_.quarterMs;
    return sink->Write(bytes, 8);
}

bool ProductVersion_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[10];
    for (int i = 0; i < 5; ++i) PutBE(bytes + 2 * i, parts_[i], 2);
    return sink->Write(bytes, 10);
}

Timecode_Impl::Timecode_Impl(const UL* key, int32_t propertyId, const TK::BasicTimeCode& value,
                             uint32_t userBits)
    : ValueItem(key, kTypeTimecode, propertyId), timecode_(value) {
    // User bits are set only here; Compute rewrites just the first four bytes.
    PutBE(bytes_ + 4, userBits, 4);
}

void Timecode_Impl::SetTimecode(const TK::BasicTimeCode& value) {
    timecode_ = value;
    computed_ = false;
}

void Timecode_Impl::SetFlagBits(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours) {
    // Only flag positions are stored and the digits are cleared, so the bytes are incomplete until
    // Compute fills them in again.
    bytes_[0] = frames & 0x80;
    bytes_[1] = seconds & 0x80;
    bytes_[2] = minutes & 0x80;
    bytes_[3] = hours & 0xc0;
    computed_ = false;
}

void Timecode_Impl::Compute() {
    const TK::BasicTimeCode& t = timecode_;
    uint32_t hours = 25, minutes = 0, seconds = 0, frames = 0;
    bool odd = false;
    // A rate of 0 would otherwise divide by zero below.
    const uint32_t fps = std::max<uint32_t>(t.FrameRate(), 1);
    if (t.IsValid()) {
        // A time of day: a count past midnight wraps rather than sticking at 23 h.
        const int64_t day = t.FramesPerDay() > 0 ? t.FramesPerDay() : INT64_MAX;
        // The second modulo brings negative counts into the day: -1 becomes its last frame.
        int64_t n = ((static_cast<int64_t>(t.FrameCount()) % day) + day) % day;
        if (t.IsDropFrame() && t.FramesPerTenMinutes() > 0 && t.FramesPerDroppedMinute() > 0) {
            const int64_t r = n % t.FramesPerTenMinutes();
            int64_t label = n + (n / t.FramesPerTenMinutes()) * t.DroppedPerTenMinutes();
            // Converts the count to a label by adding the skipped numbers. The first minute of
            // each ten skips none, each later one skips some at its start. At 30 fps, frame 3598
            // lies (3598 - 1800) / 1798 + 1 = 2 drops in, so 4 is added and 3602 reads
            // 00:02:00;02.
            if (r >= t.FramesPerMinute())
                label += ((r - t.FramesPerMinute()) / t.FramesPerDroppedMinute() + 1) *
                         t.DroppedPerMinute();
            n = label;
        }
        frames = static_cast<uint32_t>(n % fps);
        seconds = static_cast<uint32_t>((n / fps) % 60);
        minutes = static_cast<uint32_t>((n / fps / 60) % 60);
        hours = std::min<uint32_t>(static_cast<uint32_t>(n / fps / 3600), 23);
        frames = std::min(frames, fps - 1);
        // Above 30 frames per second two digits cannot hold the frame number:
        // the frame pair is stored, and the odd frame in the field mark.
        if (fps > 30) {
            odd = frames % 2 == 1;
            frames /= 2;
        }
    }
    using TK::BasicTimeCode;
    // The drop-frame bit is derived from the timecode each time, while bit 7 survives from
    // SetFlagBits.
    bytes_[0] = static_cast<uint8_t>((bytes_[0] & 0x80) | (t.IsDropFrame() ? 0x40 : 0) |
                                     BasicTimeCode::ToBCD(frames));
    bytes_[1] = static_cast<uint8_t>((bytes_[1] & 0x80) | BasicTimeCode::ToBCD(seconds));
    bytes_[2] = static_cast<uint8_t>((bytes_[2] & 0x80) | BasicTimeCode::ToBCD(minutes));
    bytes_[3] = static_cast<uint8_t>((bytes_[3] & 0xc0) | BasicTimeCode::ToBCD(hours));
    if (fps > 30) {
        // The mark sits in the hours byte at 50 fps and in the seconds byte at other rates above
        // 30. It replaces a caller's flag in that bit, and is cleared on even frames so that an
        // earlier odd one leaves no trace.
        uint8_t& mark = fps == 50 ? bytes_[3] : bytes_[1];
        mark = static_cast<uint8_t>(odd ? (mark | 0x80) : (mark & 0x7f));
    }
    computed_ = true;
}

const uint8_t* Timecode_Impl::SMPTEBytes() {
    // The returned pointer is to the item's own array, whose contents change with later setters.
    if (!computed_) Compute();
    return bytes_;
}

bool Timecode_Impl::WriteValue(MXFDataSinkI* sink) {
    return sink->Write(SMPTEBytes(), 8);
}

const UL* ContainerItem::InstanceUID() const {
    Ptr<MXFObj> uid = FindProperty(kTypeUL, 1);
    // Points into the property item, not to a copy, so it must not outlive that item. Null means
    // no such property was found.
    return uid ? &static_cast<UL_Impl*>(uid.Get())->Value() : nullptr;
}

}  // namespace MXF
