#include "formats/mp4/mp4_sample_cursor.h"

#include <cstring>
#include <limits>

namespace HLS {
namespace {

std::uint64_t LengthAt(const std::uint8_t* at, int length_size) {
    std::uint64_t length = 0;
    for (int i = 0; i < length_size; ++i) length = length << 8 | at[i];
    return length;
}

// Calls unit(offset, length) for every whole NAL unit; returns nothing.
template <class Unit>
void ForEachUnit(const std::uint8_t* sample, std::uint64_t size, int length_size, Unit unit) {
    if (length_size != 1 && length_size != 2 && length_size != 4) return;
    std::uint64_t at = 0;
    while (size - at >= static_cast<std::uint64_t>(length_size)) {
        const std::uint64_t length = LengthAt(sample + at, length_size);
        at += static_cast<std::uint64_t>(length_size);
        if (length > size - at) return;  // a unit past the sample: the sample ends here
        unit(at, length);
        at += length;
    }
}

}  // namespace

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

std::uint64_t FirstDecodeTime(const Fragment& tree) {
    const BaseBox* moof = tree.Child(kBoxMoof);
    const BaseBox* traf = moof ? moof->Child(kBoxTraf) : nullptr;
    const auto* tfdt =
        traf ? traf->ChildAs<TrackFragmentBaseMediaDecodeTimeBox>(kBoxTfdt) : nullptr;
    return tfdt ? tfdt->BaseMediaDecodeTime() : 0;
}

void Mp4SampleCursor::Clear() {
    *this = Mp4SampleCursor();
}

bool Mp4SampleCursor::Bind(const Fragment& tree, const std::uint8_t* segment, std::uint64_t size,
                           std::uint64_t range_offset, std::uint64_t first_decode_time) {
    Clear();
    segment_ = segment;
    segment_size_ = size;
    const BaseBox* moof = tree.Child(kBoxMoof);
    const BaseBox* traf = moof ? moof->Child(kBoxTraf) : nullptr;
    tfhd_ = traf ? traf->ChildAs<TrackFragmentHeaderBox>(kBoxTfhd) : nullptr;
    trun_ = traf ? traf->ChildAs<TrackRunBox>(kBoxTrun) : nullptr;
    if (!tfhd_ || !trun_) {
        tfhd_ = nullptr;
        trun_ = nullptr;
        return false;
    }
    const std::uint32_t f = tfhd_->Flags();
    has_default_duration_ = (f & TrackFragmentHeaderBox::kDefaultSampleDuration) != 0;
    has_default_size_ = (f & TrackFragmentHeaderBox::kDefaultSampleSize) != 0;
    has_default_flags_ = (f & TrackFragmentHeaderBox::kDefaultSampleFlags) != 0;
    default_duration_ = tfhd_->DefaultSampleDuration();
    default_size_ = tfhd_->DefaultSampleSize();
    default_flags_ = tfhd_->DefaultSampleFlags();
    count_ = trun_->SampleCount();
    // A run with per-sample records carries its count in them (the box parse checked that
    // they fit). A run without any claims its count for nothing: each sample still takes
    // its default size, at least one byte, of the segment, so a count the segment cannot
    // hold is damage, and every walk stays proportional to the bytes read.
    if (trun_->RecordSize() == 0) {
        const std::uint64_t each = default_size_ != 0 ? default_size_ : 1;
        if (count_ > segment_size_ / each) {
            Clear();
            return false;
        }
    }
    // The run's data offset counts from the moof (the default base of fragmented
    // segments), or from an explicit base offset in the resource.
    std::int64_t base = moof->Type() - 4 - segment;
    if (f & TrackFragmentHeaderBox::kBaseDataOffset)
        base = static_cast<std::int64_t>(tfhd_->BaseDataOffset() - range_offset);
    first_data_position_ =
        trun_->Has(TrackRunBox::kDataOffset) ? SaturatingAdd(base, trun_->DataOffset()) : 0;
    data_position_ = first_data_position_;
    relative_decode_time_ = static_cast<std::int64_t>(FirstDecodeTime(tree) - first_decode_time);
    return true;
}

std::uint64_t Mp4SampleCursor::DurationOf(std::uint32_t record) const {
    if (trun_ && trun_->Has(TrackRunBox::kSampleDuration)) return trun_->SampleDuration(record);
    return has_default_duration_ ? default_duration_ : 0;
}

std::uint64_t Mp4SampleCursor::Size() const {
    if (trun_ && trun_->Has(TrackRunBox::kSampleSize)) {
        const std::uint32_t size = trun_->SampleSize(record_);
        if (size != 0) return size;
    }
    return default_size_;
}

std::uint64_t Mp4SampleCursor::AdvanceOf(std::uint32_t record) const {
    if (trun_ && trun_->Has(TrackRunBox::kSampleSize)) return trun_->SampleSize(record);
    return default_size_;
}

std::uint32_t Mp4SampleCursor::FlagsOf(std::uint32_t record) const {
    if (!trun_) return 0;
    if (trun_->Has(TrackRunBox::kSampleFlags)) return trun_->SampleFlags(record);
    if (record == 0 && trun_->Has(TrackRunBox::kFirstSampleFlags)) return trun_->FirstSampleFlags();
    return has_default_flags_ ? default_flags_ : 0;
}

bool Mp4SampleCursor::FlagsKnownOf(std::uint32_t record) const {
    if (!trun_) return false;
    return trun_->Has(TrackRunBox::kSampleFlags) ||
           (record == 0 && trun_->Has(TrackRunBox::kFirstSampleFlags)) || has_default_flags_;
}

bool Mp4SampleCursor::DataInside() const {
    const std::uint64_t size = Size();
    return data_position_ >= 0 && static_cast<std::uint64_t>(data_position_) <= segment_size_ &&
           size <= segment_size_ - static_cast<std::uint64_t>(data_position_);
}

void Mp4SampleCursor::Next() {
    if (AtEnd()) return;
    data_position_ = SaturatingAdd(data_position_, static_cast<std::int64_t>(AdvanceOf(record_)));
    accumulated_ = SaturatingAdd(accumulated_, static_cast<std::int64_t>(Duration()));
    ++record_;
}

Mp4SampleCursor::Placed Mp4SampleCursor::Position(std::int64_t seek_time) {
    std::int64_t elapsed = 0;  // durations of the records before k
    std::int64_t position = first_data_position_;
    bool found = false;
    std::uint32_t found_record = 0;
    std::int64_t found_elapsed = 0;
    std::int64_t found_position = 0;
    for (std::uint32_t k = 0; k < count_; ++k) {
        if (k > 0) {
            if (!FlagsKnownOf(k) || SaturatingAdd(relative_decode_time_, elapsed) > seek_time)
                break;
            if (!(FlagsOf(k) & kNonSync)) {
                found = true;
                found_record = k;
                found_elapsed = elapsed;
                found_position = position;
            }
        }
        elapsed = SaturatingAdd(elapsed, static_cast<std::int64_t>(DurationOf(k)));
        position = SaturatingAdd(position, static_cast<std::int64_t>(AdvanceOf(k)));
    }
    if (found) {
        record_ = found_record;
        data_position_ = found_position;
        accumulated_ = found_elapsed;
        return Placed::kSettled;
    }
    record_ = 0;
    data_position_ = first_data_position_;
    accumulated_ = 0;
    if (count_ > 0 && FlagsKnownOf(0) && (FlagsOf(0) & kNonSync)) return Placed::kNeedPrevious;
    return Placed::kSettled;
}

std::uint64_t StartCodeFormSize(const std::uint8_t* sample, std::uint64_t size, int length_size) {
    std::uint64_t total = 0;
    ForEachUnit(sample, size, length_size, [&](std::uint64_t, std::uint64_t length) {
        if (length > 0) total += 4 + length;
    });
    return total;
}

std::uint64_t ToStartCodeForm(const std::uint8_t* sample, std::uint64_t size, int length_size,
                              std::uint8_t* out) {
    static constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    std::uint64_t written = 0;
    ForEachUnit(sample, size, length_size, [&](std::uint64_t at, std::uint64_t length) {
        if (length == 0) return;
        std::memcpy(out + written, kStartCode, 4);
        std::memcpy(out + written + 4, sample + at, length);
        written += 4 + length;
    });
    return written;
}

}  // namespace HLS
