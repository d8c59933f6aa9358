#pragma once
// Walks the samples of one track of a fragmented-MP4 media segment: every movie fragment
// in order (a segment may hold several moof+mdat pairs), each the track's fragment (found
// by its track_ID, or the first one) with all its track runs in order and the defaults of
// its header; each sample's time, duration, size, flags and where its bytes lie in the
// segment; positions itself on the last sync sample at or before a
// seek time. Also turns length-prefixed H.264 samples into start-code form.
#include <cstdint>
#include <vector>

#include "formats/mp4/mp4_box.h"

namespace HLS {

// a + b, held at the int64 range instead of overflowing.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);

class Mp4SampleCursor {
public:
    // The flag of a sample that is not a sync sample.
    static constexpr std::uint32_t kNonSync = 0x10000;

    enum class Placed { kSettled, kNeedPrevious };

    // Binds the runs of the track's traf in each of the tree's moofs, in order: the traf
    // whose tfhd names `track_id`, or with 0 the first traf of each moof. A run's data
    // begins at its data offset from the traf's base (the tfhd's base data offset, else
    // the moof with default-base-is-moof or for the first traf, else where the traf before
    // ended its data); a run without one begins where the run before ended, the first at
    // the base. `segment` and `size` are the segment's bytes, `range_offset` its place in
    // the resource (for an explicit base data offset). `init`, the tree of the
    // initialisation section the segment lies under, gives the track's trex defaults of
    // duration and size, which a sample takes when neither its run nor its fragment header
    // gives one. False when there is no run of the track, when its traf lacks tfhd or trun
    // (with 0, when any moof lacks them), or when the runs without per-sample records claim
    // more samples than the segment has bytes for (each takes its default size, at least
    // 1): the segment then has no samples.
    bool Bind(const Fragment& tree, const std::uint8_t* segment, std::uint64_t size,
              std::uint64_t range_offset, std::uint64_t first_decode_time,
              const BaseBox* init = nullptr, std::uint32_t track_id = 0);
    void Clear();

    bool AtEnd() const { return run_ >= runs_.size(); }
    // The current sample's number and the sample count, over all of the segment's runs.
    std::uint64_t Record() const { return first_record_ + record_; }
    std::uint64_t Count() const { return count_; }
    // The current sample's duration and size as delivered (0 when neither the run nor
    // the header gives one).
    std::uint64_t Duration() const;
    std::uint64_t Size() const;
    // Its flags: the run's own, the run's first-sample flags for sample 0, else the
    // header's default; Known says whether any of them exists.
    std::uint32_t Flags() const;
    bool FlagsKnown() const;
    // Its composition offset (composition time less decode time), 0 without one.
    std::int64_t CompositionOffset() const;
    // Its decode time relative to the first media segment, in timescale units (held at
    // the int64 range: decode times come from the segments). A fragment without a tfdt
    // follows the one before it in the segment. Past the last sample: where it ends.
    std::int64_t Time() const;
    // Where its bytes start, from the segment's first byte (may lie outside the segment).
    std::int64_t DataPosition() const { return data_position_; }
    // Whether its bytes lie wholly inside the segment.
    bool DataInside() const;
    const std::uint8_t* Data() const { return segment_ + data_position_; }
    void Next();

    // Moves to the last sync sample whose time does not exceed `seek_time` (timescale
    // units), as if the samples before it had been walked; kNeedPrevious when the
    // segment's first sample is known not to be a sync sample and no later one fits.
    Placed Position(std::int64_t seek_time);
    // Moves to the sample numbered `record` in the segment, as if the samples before it
    // had been walked (to the end when there are fewer).
    void MoveTo(std::uint64_t record);

    // The first fragment's header defaults.
    bool HasDefaultDuration() const { return !runs_.empty() && runs_[0].has_default_duration; }
    std::uint32_t DefaultDuration() const { return runs_.empty() ? 0 : runs_[0].default_duration; }
    const TrackFragmentHeaderBox* Header() const { return runs_.empty() ? nullptr : runs_[0].tfhd; }

private:
    // One track run with its fragment header's defaults.
    struct Run {
        const TrackFragmentHeaderBox* tfhd = nullptr;
        const TrackRunBox* trun = nullptr;
        bool has_default_duration = false;
        bool has_default_size = false;
        bool has_default_flags = false;
        std::uint32_t default_duration = 0;
        std::uint32_t default_size = 0;
        std::uint32_t default_flags = 0;
        std::uint32_t count = 0;
        std::int64_t first_data_position = 0;
        bool first_of_fragment = true;  // the traf's first run (its tfdt is this run's)
        // Its tfdt relative to the first decode time; without one (or for a later run of
        // its traf), where the run before it ends.
        std::int64_t decode_time = 0;

        std::uint64_t DurationOf(std::uint32_t record) const;
        std::uint64_t AdvanceOf(std::uint32_t record) const;
        std::uint64_t SizeOf(std::uint32_t record) const;
        std::uint32_t FlagsOf(std::uint32_t record) const;
        bool FlagsKnownOf(std::uint32_t record) const;
        std::int64_t CompositionOffsetOf(std::uint32_t record) const;
    };
    // Appends the runs of the track's traf in the moof, each placed; false when the traf
    // lacks tfhd or trun (with track 0, when the moof has no traf).
    bool BindFragment(const BaseBox& moof, std::uint64_t range_offset, const BaseBox* init,
                      std::uint32_t track_id, std::vector<Run>& runs) const;
    // To the first sample of run `index` (or the first run after it with samples).
    void EnterRun(std::size_t index);

    std::vector<Run> runs_;
    const std::uint8_t* segment_ = nullptr;
    std::uint64_t segment_size_ = 0;
    std::uint64_t count_ = 0;
    std::size_t run_ = 0;
    std::uint32_t record_ = 0;        // within the run
    std::uint64_t first_record_ = 0;  // the run's first sample's number in the segment
    std::int64_t data_position_ = 0;
    std::int64_t accumulated_ = 0;  // durations of the run's samples before this one
    // Past the last sample: where it ends (the segment's media end).
    bool ended_ = false;
    std::int64_t end_time_ = 0;
};

// Bytes a sample of length-prefixed NAL units takes in start-code form (4-byte start
// codes); the walk stops at a length field that runs past the sample.
std::uint64_t StartCodeFormSize(const std::uint8_t* sample, std::uint64_t size, int length_size);
// Writes the sample in start-code form to `out` (which holds StartCodeFormSize bytes;
// it may not overlap the sample) and returns the bytes written. Units of length 0 are
// dropped; a length field that runs past the sample ends it there.
std::uint64_t ToStartCodeForm(const std::uint8_t* sample, std::uint64_t size, int length_size,
                              std::uint8_t* out);

// The tfdt baseMediaDecodeTime of the track's first traf (`track_id` 0: the first moof's
// first traf), 0 without one.
std::uint64_t FirstDecodeTime(const Fragment& tree, std::uint32_t track_id = 0);

}  // namespace HLS
