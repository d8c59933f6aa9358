// The TS stream manager's placing of units on the frame grid: each unit at the frame
// its own timestamp falls on, holes between units (pictures or sound the media lacks,
// bytes cut short) left as lost frames and silence, and a clip whose last segment was
// cut ending where its listing puts its end.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "importer/hls/ts_stream_manager.h"

namespace HLS {

namespace {

constexpr std::uint64_t kWrap = 1ull << 33;  // the timestamps are 33 bits

}  // namespace

bool TS_StreamManager_Impl::FrameOfStamp(std::uint64_t stamp, std::uint64_t& index) const {
    if (!origin_known_ || grid_.numerator == 0 || grid_.denominator == 0) return false;
    const std::uint64_t ticks = (stamp + kWrap - origin_) % kWrap;
    if (ticks >= kWrap / 2) return false;  // before the origin
    // Rounded to the nearest frame: 90,000 ticks a second.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(ticks) * grid_.numerator + 45000ull * grid_.denominator;
    index = static_cast<std::uint64_t>(scaled / (90000ull * grid_.denominator));
    return true;
}

void TS_StreamManager_Impl::Reanchor(std::uint64_t stamp, std::uint64_t frame) {
    if (grid_.numerator == 0 || grid_.denominator == 0) return;
    const unsigned __int128 ticks =
        (static_cast<unsigned __int128>(frame) * 90000ull * grid_.denominator +
         grid_.numerator / 2) /
        grid_.numerator;
    if (ticks >= kWrap / 2) return;  // past what the clock can tell apart
    origin_ = (stamp + kWrap - static_cast<std::uint64_t>(ticks)) % kWrap;
    origin_known_ = true;
}

void TS_StreamManager_Impl::TakeSlots(const Segment_Impl& segment) {
    slots_.clear();
    if (kind_ != 2 || grid_.numerator == 0) return;
    const SegmentMedia media = Measure(segment);
    std::vector<std::int64_t> shown = counted_pts_;
    const std::uint64_t first_pts = count_first_pts_;
    segment_cut_ = media.ends_in_unit && CutConfirmed(segment);
    // A cut last unit is not delivered: the pictures decoded name the others' places.
    if (segment_cut_ && !shown.empty()) shown.pop_back();
    if (!media.stamped || shown.empty()) return;
    std::sort(shown.begin(), shown.end());
    // A picture shown more than a second before the first one decoded: timestamps that
    // start again inside the segment; its units follow each other.
    if (shown.front() < -90000) return;
    const double ticks = 90000.0 * double(grid_.denominator) / double(grid_.numerator);
    for (const std::int64_t pts : shown)
        slots_.push_back(std::uint64_t(std::llround(double(pts - shown.front()) / ticks)));
    segment_shown_ =
        (first_pts + kWrap + std::uint64_t(shown.front() + std::int64_t(kWrap)) - reorder_delay_) %
        kWrap;
}

bool TS_StreamManager_Impl::CutConfirmed(const Segment_Impl& segment) {
    // The clip's last segment, judged at the start; another, by the next segment's
    // first unit lying past its last (a picture whose bytes fill its last packet
    // exactly is whole).
    if (last_cut_ && segment.start_time == last_start_) return true;
    SegmentRef_Env next;
    client_->NextSegment(next, segment.start_time);
    if (!next || next->start_time <= segment.start_time) return false;
    std::uint64_t first = 0, end = 0, next_first = 0, next_end = 0;
    bool key = true;
    if (!MediaSpan(segment, first, end, key)) return false;
    if (MediaSpan(*next.Get(), next_first, next_end, key) && next_first > first)
        return next_first > end;
    // The next segment's clock starts again (clips joined): its media cannot tell, the
    // segment's own listing does (its media ends more than a frame short of it).
    return next->state == kSegmentLoaded && end + 1 < first + ListedFrame(segment.duration);
}

bool TS_StreamManager_Impl::EndsInUnit() const {
    // A packet's payload fills what its adaptation field leaves (no stuffing): the PES
    // packet goes on. The last packet of a whole one is padded, unless its bytes fill it
    // exactly.
    constexpr std::int32_t kPayloadRoom = 184;
    const bool full = packet_field_ >= 0 && packet_payload_ == kPayloadRoom - packet_field_;
    return kind_ == 1 ? !unit_whole_ : full;
}

void TS_StreamManager_Impl::PlaceUnit(bool stamped, std::uint64_t stamp) {
    const bool first = starts_ == 0;
    // Without a timestamp a unit follows the one before it; a segment's first unit
    // without one goes where the listing puts it, unless it follows a segment read.
    std::uint64_t index = first ? first_frame_ : next_index_;
    bool by_stamp = false;
    // Pictures: the segment's first unit where the picture shown first lies, the others
    // in the segment's slots.
    const bool slotted = kind_ == 2 && starts_ < slots_.size();
    if (slotted && first) stamp = segment_shown_;
    // A picture past the slots (the one a cut left without bytes) follows the others; its
    // decode timestamp would take the clock up elsewhere.
    if (kind_ == 2 && !slots_.empty() && !slotted) stamped = false;
    const bool by_listing = first && std::exchange(place_by_listing_, false);
    const bool follows_read = first ? std::exchange(current_follows_read_, false) : true;
    std::uint64_t stamped_index = 0;
    if (by_listing) {
        // A seek's segment in a clip whose timestamps start again: where the listing
        // puts it (TakeSegment's first frame); the clock is taken up there.
    } else if (slotted && !first) {
        index = segment_base_ + slots_[starts_];
        by_stamp = true;
        stamped = false;  // the clock stays as the first unit set it
    } else if (stamped && FrameOfStamp(stamp, stamped_index)) {
        index = stamped_index;
        by_stamp = true;
    } else if (first && follows_read && next_index_ != 0) {
        index = next_index_;
    }
    // Units go on in order: none is placed at or before one placed already, which would
    // give the one before it no length or a negative one. A unit whose timestamp lies
    // before those placed starts the clock again (clips joined without
    // EXT-X-DISCONTINUITY): it goes on after them. One frame back is a stamp's rounding.
    if (next_index_ != 0 && index < next_index_) {
        const bool restart = by_stamp && next_index_ - index > 1;
        if (!by_stamp || restart) by_stamp = false;
        index = next_index_;
        if (restart && first) {
            // Seeks go by the listing from here on, as where the open found it so.
            clock_restarts_ = true;
            // After a segment cut short the new clip begins where that segment's listing
            // ends: the frames the cut took stay lost, the new clip keeps its place.
            if (follows_read && read_end_cut_) index = std::max(index, read_listed_end_);
        }
    }
    // The clock is taken up from this unit, so those after it keep their places.
    if (stamped && !by_stamp) Reanchor(stamp, index);
    unit_index_ = index;
    next_index_ = index + 1;
    if (first) segment_base_ = index;
    const bool after_cut = first && follows_read && std::exchange(read_end_cut_, false);
    if (placed_until_ == 0 || index <= placed_until_) return;
    // A hole after the units placed. After a segment read to its end, that segment was
    // cut short when its bytes ended inside a unit (the unit is lost with the hole), as
    // a hole inside a segment cut is (pictures of a group cut short); otherwise the media
    // lacks the units its timestamps leave room for. After a failed segment, that failure
    // was reported.
    if (after_cut) {
        ReportHole(kMediaEndsEarly, read_start_);
    } else if (!first && segment_cut_ && kind_ == 2) {
        ReportHole(kMediaEndsEarly, position_);
    } else if (follows_read) {
        ReportHole(kUnitsMissing, position_);
    }
    FillHole(index, after_cut && held_suspect_);
}

void TS_StreamManager_Impl::ReportHole(std::uint32_t code, double segment_start) {
    if (reported_code_ == code && reported_start_ == segment_start) return;
    reported_code_ = code;
    reported_start_ = segment_start;
    SendOwner(MSG_STREAM_SEGMENT_ERROR, reinterpret_cast<std::uint64_t>(
                                            MakeSegmentError(code, kind_, index_, segment_start)));
}

void TS_StreamManager_Impl::FillHole(std::uint64_t to, bool drop_held, bool at_end) {
    if (drop_held && holding_) {
        // Its bytes were cut: it is lost with the hole.
        placed_until_ = held_index_;
        held_ = nullptr;
        holding_ = false;
        held_suspect_ = false;
    }
    SendHeldAlone();
    if (to <= placed_until_) return;
    // No bytes for the stretch: silence, or, at the end, the owner's lost pictures (a
    // picture after a hole names it by its own place).
    if (kind_ == 2 && !at_end) {
        placed_until_ = to;
        return;
    }
    StreamSampleRecord gap;
    gap.start = FrameTime(placed_until_) + sound_shift_;
    gap.duration = FrameTime(to) - FrameTime(placed_until_);
    gap.silent = true;
    SendOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&gap));
    placed_until_ = to;
}

void TS_StreamManager_Impl::EndCutShort() {
    // Only where the clip's last segment was read to its end, and only once its media
    // was judged cut (at the start, by its last unit and its listing).
    if (!last_cut_ || !follows_read_ || read_start_ != last_start_ || placed_until_ == 0) return;
    if (!end_cut_reported_) {
        end_cut_reported_ = true;
        SendOwner(MSG_STREAM_SEGMENT_ERROR, reinterpret_cast<std::uint64_t>(MakeSegmentError(
                                                kLastSegmentCut, kind_, index_, last_start_)));
    }
    FillHole(std::max(length_frames_, placed_until_), held_suspect_, true);
}

}  // namespace HLS
