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

std::uint64_t FirstDecodeTime(const Fragment& tree, std::uint32_t track_id) {
    for (const BaseBox* moof = tree.Child(kBoxMoof); moof; moof = tree.Child(kBoxMoof, moof)) {
        for (const BaseBox* traf = moof->Child(kBoxTraf); traf; traf = moof->Child(kBoxTraf, traf)) {
            const auto* tfhd = traf->ChildAs<TrackFragmentHeaderBox>(kBoxTfhd);
            if (track_id != 0 && (!tfhd || tfhd->TrackID() != track_id)) continue;
            const auto* tfdt = traf->ChildAs<TrackFragmentBaseMediaDecodeTimeBox>(kBoxTfdt);
            return tfdt ? tfdt->BaseMediaDecodeTime() : 0;
        }
        if (track_id == 0) return 0;
    }
    return 0;
}

void Mp4SampleCursor::Clear() {
    *this = Mp4SampleCursor();
}

namespace {

// Bytes a run's samples take, held at the int64 range.
std::int64_t RunBytes(const TrackRunBox& trun, std::uint32_t default_size) {
    if (!trun.Has(TrackRunBox::kSampleSize)) {
        const __int128 total = static_cast<__int128>(trun.SampleCount()) * default_size;
        return total > std::numeric_limits<std::int64_t>::max()
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(total);
    }
    std::int64_t total = 0;
    for (std::uint32_t k = 0; k < trun.SampleCount(); ++k)
        total = SaturatingAdd(total, static_cast<std::int64_t>(trun.SampleSize(k)));
    return total;
}

}  // namespace

bool Mp4SampleCursor::BindFragment(const BaseBox& moof, std::uint64_t range_offset,
                                   const BaseBox* init, std::uint32_t track_id,
                                   std::vector<Run>& runs) const {
    const std::int64_t moof_start = moof.Type() - 4 - segment_;
    // Where the traf before ended its data: a traf without a base of its own begins there
    // (the first at its moof).
    std::int64_t previous_end = moof_start;
    bool chosen_found = false;
    for (const BaseBox* traf = moof.Child(kBoxTraf); traf; traf = moof.Child(kBoxTraf, traf)) {
        const auto* tfhd = traf->ChildAs<TrackFragmentHeaderBox>(kBoxTfhd);
        const bool chosen = track_id == 0 ? traf == moof.Child(kBoxTraf)
                                          : tfhd && tfhd->TrackID() == track_id;
        if (track_id == 0 && !chosen) break;  // only the first traf is read
        if (!tfhd) {
            if (chosen) return false;
            continue;
        }
        Run defaults;
        defaults.tfhd = tfhd;
        const std::uint32_t f = tfhd->Flags();
        defaults.has_default_duration = (f & TrackFragmentHeaderBox::kDefaultSampleDuration) != 0;
        defaults.has_default_size = (f & TrackFragmentHeaderBox::kDefaultSampleSize) != 0;
        defaults.has_default_flags = (f & TrackFragmentHeaderBox::kDefaultSampleFlags) != 0;
        defaults.default_duration = tfhd->DefaultSampleDuration();
        defaults.default_size = tfhd->DefaultSampleSize();
        defaults.default_flags = tfhd->DefaultSampleFlags();
        // What the header does not give, the track's defaults do (writers that time every
        // sample in its run leave both empty). Their flags are not taken: a writer that
        // flags each sample in its runs leaves 0 there, which would make every unflagged
        // picture one decoding may start at.
        const TrackExtendsBox* trex = init ? TrackExtendsOf(*init, tfhd->TrackID()) : nullptr;
        if (trex && !defaults.has_default_duration && trex->DefaultSampleDuration() != 0) {
            defaults.has_default_duration = true;
            defaults.default_duration = trex->DefaultSampleDuration();
        }
        if (trex && !defaults.has_default_size && trex->DefaultSampleSize() != 0) {
            defaults.has_default_size = true;
            defaults.default_size = trex->DefaultSampleSize();
        }
        // The base the runs' data offsets count from: an explicit one in the resource,
        // else the moof, else where the traf before ended its data.
        std::int64_t base = previous_end;
        if (f & TrackFragmentHeaderBox::kBaseDataOffset)
            base = static_cast<std::int64_t>(tfhd->BaseDataOffset() - range_offset);
        else if (f & TrackFragmentHeaderBox::kDefaultBaseIsMoof)
            base = moof_start;
        // A run with a data offset begins there from the base; one without, where the run
        // before it ended (the first, at the base).
        std::int64_t position = base;
        bool first_run = true;
        for (const BaseBox* box = traf->Child(kBoxTrun); box; box = traf->Child(kBoxTrun, box)) {
            const auto* trun = dynamic_cast<const TrackRunBox*>(box);
            if (!trun) continue;
            const std::int64_t start =
                trun->Has(TrackRunBox::kDataOffset) ? SaturatingAdd(base, trun->DataOffset())
                                                    : position;
            position = SaturatingAdd(start, RunBytes(*trun, defaults.default_size));
            if (!chosen) continue;
            Run run = defaults;
            run.trun = trun;
            run.count = trun->SampleCount();
            run.first_data_position = start;
            run.first_of_fragment = first_run;
            first_run = false;
            runs.push_back(run);
        }
        previous_end = position;
        if (chosen) {
            // A fragment of the track without a run is damage.
            if (first_run) return false;
            chosen_found = true;
        }
    }
    // Without a track named, every moof must carry a run; a named track may sit out a
    // fragment that carries only the other tracks.
    return chosen_found || track_id != 0;
}

bool Mp4SampleCursor::Bind(const Fragment& tree, const std::uint8_t* segment, std::uint64_t size,
                           std::uint64_t range_offset, std::uint64_t first_decode_time,
                           const BaseBox* init, std::uint32_t track_id) {
    Clear();
    segment_ = segment;
    segment_size_ = size;
    // Bytes the runs without per-sample records claim: each of their samples takes its
    // default size, at least one byte, of the segment.
    std::uint64_t claimed = 0;
    for (const BaseBox* moof = tree.Child(kBoxMoof); moof; moof = tree.Child(kBoxMoof, moof)) {
        std::vector<Run> runs;
        if (!BindFragment(*moof, range_offset, init, track_id, runs)) {
            Clear();
            return false;
        }
        for (Run& run : runs) {
            // A run with per-sample records carries its count in them (the box parse
            // checked that they fit). A run without any claims its count for nothing, so
            // a count the segment cannot hold is damage, and every walk stays proportional
            // to the bytes.
            if (run.trun->RecordSize() == 0) {
                const std::uint64_t each = run.default_size != 0 ? run.default_size : 1;
                if (run.count > (segment_size_ - claimed) / each) {
                    Clear();
                    return false;
                }
                claimed += run.count * each;
            }
            const BaseBox* traf = run.tfhd->Parent();
            const auto* tfdt =
                traf ? traf->ChildAs<TrackFragmentBaseMediaDecodeTimeBox>(kBoxTfdt) : nullptr;
            if (runs_.empty() || (tfdt && run.first_of_fragment)) {
                const std::uint64_t decode = tfdt ? tfdt->BaseMediaDecodeTime() : 0;
                run.decode_time = static_cast<std::int64_t>(decode - first_decode_time);
            } else {
                // A later run of its fragment, or a fragment without a decode time of its
                // own: it follows the run before it.
                const Run& before = runs_.back();
                run.decode_time = before.decode_time;
                for (std::uint32_t k = 0; k < before.count; ++k)
                    run.decode_time = SaturatingAdd(run.decode_time,
                                                    static_cast<std::int64_t>(before.DurationOf(k)));
            }
            count_ += run.count;
            runs_.push_back(run);
        }
    }
    if (runs_.empty()) {
        Clear();
        return false;
    }
    EnterRun(0);
    return true;
}

void Mp4SampleCursor::EnterRun(std::size_t index) {
    first_record_ = 0;
    for (std::size_t k = 0; k < index && k < runs_.size(); ++k) first_record_ += runs_[k].count;
    run_ = index;
    while (run_ < runs_.size() && runs_[run_].count == 0) ++run_;
    record_ = 0;
    accumulated_ = 0;
    ended_ = false;
    data_position_ = run_ < runs_.size() ? runs_[run_].first_data_position : 0;
}

std::int64_t Mp4SampleCursor::Time() const {
    if (runs_.empty()) return 0;
    if (ended_) return end_time_;
    const Run& run = runs_[run_ < runs_.size() ? run_ : runs_.size() - 1];
    return SaturatingAdd(run.decode_time, accumulated_);
}

std::uint64_t Mp4SampleCursor::Run::DurationOf(std::uint32_t record) const {
    if (trun->Has(TrackRunBox::kSampleDuration)) return trun->SampleDuration(record);
    return has_default_duration ? default_duration : 0;
}

std::uint64_t Mp4SampleCursor::Run::SizeOf(std::uint32_t record) const {
    if (trun->Has(TrackRunBox::kSampleSize)) {
        const std::uint32_t size = trun->SampleSize(record);
        if (size != 0) return size;
    }
    return default_size;
}

std::uint64_t Mp4SampleCursor::Run::AdvanceOf(std::uint32_t record) const {
    if (trun->Has(TrackRunBox::kSampleSize)) return trun->SampleSize(record);
    return default_size;
}

std::uint32_t Mp4SampleCursor::Run::FlagsOf(std::uint32_t record) const {
    if (trun->Has(TrackRunBox::kSampleFlags)) return trun->SampleFlags(record);
    if (record == 0 && trun->Has(TrackRunBox::kFirstSampleFlags)) return trun->FirstSampleFlags();
    return has_default_flags ? default_flags : 0;
}

bool Mp4SampleCursor::Run::FlagsKnownOf(std::uint32_t record) const {
    return trun->Has(TrackRunBox::kSampleFlags) ||
           (record == 0 && trun->Has(TrackRunBox::kFirstSampleFlags)) || has_default_flags;
}

std::int64_t Mp4SampleCursor::Run::CompositionOffsetOf(std::uint32_t record) const {
    if (!trun->Has(TrackRunBox::kSampleCompositionTimeOffset)) return 0;
    // Signed whatever the version: writers put negative offsets in version 0 runs too,
    // and no real offset reaches 2^31 units.
    return trun->SampleCompositionTimeOffset(record);
}

std::int64_t Mp4SampleCursor::CompositionOffset() const {
    return AtEnd() ? 0 : runs_[run_].CompositionOffsetOf(record_);
}

std::uint64_t Mp4SampleCursor::Duration() const {
    return AtEnd() ? 0 : runs_[run_].DurationOf(record_);
}

std::uint64_t Mp4SampleCursor::Size() const {
    return AtEnd() ? 0 : runs_[run_].SizeOf(record_);
}

std::uint32_t Mp4SampleCursor::Flags() const {
    return AtEnd() ? 0 : runs_[run_].FlagsOf(record_);
}

bool Mp4SampleCursor::FlagsKnown() const {
    return !AtEnd() && runs_[run_].FlagsKnownOf(record_);
}

bool Mp4SampleCursor::DataInside() const {
    const std::uint64_t size = Size();
    return data_position_ >= 0 && static_cast<std::uint64_t>(data_position_) <= segment_size_ &&
           size <= segment_size_ - static_cast<std::uint64_t>(data_position_);
}

void Mp4SampleCursor::Next() {
    if (AtEnd()) return;
    const Run& run = runs_[run_];
    data_position_ =
        SaturatingAdd(data_position_, static_cast<std::int64_t>(run.AdvanceOf(record_)));
    accumulated_ = SaturatingAdd(accumulated_, static_cast<std::int64_t>(run.DurationOf(record_)));
    if (++record_ >= run.count) {
        const std::int64_t end = SaturatingAdd(run.decode_time, accumulated_);
        EnterRun(run_ + 1);
        if (AtEnd()) {
            ended_ = true;
            end_time_ = end;
        }
    }
}

Mp4SampleCursor::Placed Mp4SampleCursor::Position(std::int64_t seek_time) {
    bool found = false;
    std::size_t found_run = 0;
    std::uint32_t found_record = 0;
    std::int64_t found_elapsed = 0;
    std::int64_t found_position = 0;
    bool first = true;  // the segment's first sample, where a walk starts anyway
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        std::int64_t elapsed = 0;  // durations of the run's records before k
        std::int64_t position = run.first_data_position;
        bool past = false;
        for (std::uint32_t k = 0; k < run.count; ++k) {
            if (!first) {
                if (!run.FlagsKnownOf(k) || SaturatingAdd(run.decode_time, elapsed) > seek_time) {
                    past = true;
                    break;
                }
                if (!(run.FlagsOf(k) & kNonSync)) {
                    found = true;
                    found_run = r;
                    found_record = k;
                    found_elapsed = elapsed;
                    found_position = position;
                }
            }
            first = false;
            elapsed = SaturatingAdd(elapsed, static_cast<std::int64_t>(run.DurationOf(k)));
            position = SaturatingAdd(position, static_cast<std::int64_t>(run.AdvanceOf(k)));
        }
        if (past) break;
    }
    EnterRun(0);
    if (found) {
        EnterRun(found_run);
        record_ = found_record;
        data_position_ = found_position;
        accumulated_ = found_elapsed;
        return Placed::kSettled;
    }
    if (!AtEnd() && FlagsKnown() && (Flags() & kNonSync)) return Placed::kNeedPrevious;
    return Placed::kSettled;
}

void Mp4SampleCursor::MoveTo(std::uint64_t record) {
    EnterRun(0);
    while (!AtEnd() && Record() < record) Next();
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
