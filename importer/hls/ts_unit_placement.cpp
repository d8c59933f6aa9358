// The TS stream manager's placing of units on the frame grid: each unit at the frame
// its own timestamp falls on, holes between units (pictures or sound the media lacks,
// bytes cut short) left as lost frames and silence, and a clip whose last segment was
// cut ending where its listing puts its end.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "importer/hls/fragment_pictures.h"
#include "importer/hls/ts_stream_manager.h"

namespace HLS {

namespace {

constexpr std::uint64_t kWrap = 1ull << 33;  // the timestamps are 33 bits
constexpr std::int64_t kPacket = 188;        // a transport packet's bytes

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

bool TS_StreamManager_Impl::PictureFrame(std::uint64_t pts, double& frame) const {
    if (!origin_known_ || grid_.numerator == 0 || grid_.denominator == 0) return false;
    // The origin is the first unit's decode time: pictures show the reorder delay later.
    const std::uint64_t ticks = (pts + 2 * kWrap - reorder_delay_ - origin_) % kWrap;
    if (ticks >= kWrap / 2) return false;
    frame = double(ticks) * double(grid_.numerator) / (90000.0 * double(grid_.denominator));
    return true;
}

void TS_StreamManager_Impl::NeighbourStamps(const Segment_Impl& segment, bool& has_before,
                                            std::uint64_t& before, bool& has_after,
                                            std::uint64_t& after,
                                            std::vector<std::uint64_t>& before_units,
                                            std::vector<std::uint64_t>& after_units,
                                            bool may_defer) {
    has_before = has_after = false;
    before_units.clear();
    after_units.clear();
    late_next_ = false;
    if (clock_restarts_) return;  // the neighbours may lie on another clock
    // Each unit's presentation timestamp, in decode order, of the segment measured last.
    const auto units = [this]() {
        std::vector<std::uint64_t> stamps;
        for (const std::int64_t pts : counted_pts_)
            stamps.push_back(
                std::uint64_t((std::int64_t(count_first_pts_) + pts + 2 * std::int64_t(kWrap)) %
                              std::int64_t(kWrap)));
        return stamps;
    };
    const double frame_ticks = 90000.0 * double(grid_.denominator) / double(grid_.numerator);
    // A neighbour decoded directly on its side of the segment (its decode timestamps join
    // the segment's, within half a frame): its pictures are placed with the segment's.
    const auto joins = [frame_ticks](const SegmentMedia& earlier, const SegmentMedia& later) {
        if (!earlier.last_stamped || !later.stamped) return false;
        const std::int64_t apart = (std::int64_t(later.stamp) - std::int64_t(earlier.last_stamp) +
                                    3 * std::int64_t(kWrap) / 2) %
                                       std::int64_t(kWrap) -
                                   std::int64_t(kWrap) / 2;
        return std::fabs(double(apart) - double(earlier.after_last_stamp + 1) * frame_ticks) <=
               frame_ticks / 2;
    };
    const bool pictures = kind_ == 2 && grid_.numerator != 0;
    SegmentMedia own;
    if (pictures) own = Measure(segment);
    // Read in order, the segment before has been read already. The one after is waited
    // for only where its pictures may lie among the segment's own and so name some of
    // them: no picture is shown before its decode time, so when none of the segment's is
    // shown after its last unit's decode time, every picture of the next segment comes
    // after all of them, and a late next segment holds back none of its frames (its last
    // picture's length is settled when the next unit is placed).
    const auto shown_by_own_end = [&own]() {
        if (!own.shown || !own.last_stamped || own.after_last_stamp != 0) return false;
        const std::int64_t past = (std::int64_t(own.shown_last) - std::int64_t(own.last_stamp) +
                                   3 * std::int64_t(kWrap) / 2) %
                                      std::int64_t(kWrap) -
                                  std::int64_t(kWrap) / 2;
        return past <= 0;
    };
    SegmentRef_Env previous, next;
    client_->PreviousSegment(previous, segment.start_time);
    const bool needed = pictures && !shown_by_own_end();
    shown_by_end_ = pictures && !needed;
    // The pictures of the next segment that join the segment's are decoded from a unit's
    // time after its last one's on, and none shows before its decode time: a picture of
    // it stamped earlier (damaged timing) names none of the segment's, so that the units
    // named before that time are named alike whether it has come or not.
    const bool bounded = own.last_stamped;
    if (bounded) {
        const double bound = double(own.last_stamp) +
                             double(own.after_last_stamp + 1) * frame_ticks - frame_ticks / 2;
        late_bound_ = std::uint64_t(std::llround(bound)) % kWrap;
    }
    // A segment whose pictures all show by its last decode time is named by them alone:
    // the next one is not looked at, so its pictures are the same whenever it comes (its
    // last picture's frames are settled when the next unit is placed).
    if (needed && !may_defer) {
        client_->NextSegment(next, segment.start_time);
    } else if (needed) {
        client_->NeighbourNow(next, segment.start_time, ISegmentSource::kNext);
        // Still downloading: the segment's pictures named before the bound are named
        // whatever it holds; those are sent before it comes (ChooseCut). A segment without
        // timestamps takes no slots: it has no use for it.
        if (next && next->start_time > segment.start_time && next->state == kSegmentLoading) {
            late_next_ = bounded;
            next.Release();
        }
    }
    if (previous && previous->start_time < segment.start_time &&
        previous->state == kSegmentLoaded && previous->data_buffer) {
        const SegmentMedia media = Measure(*previous.Get());
        has_before = media.shown;
        before = media.shown_last;
        // Only across a cut that does not begin at a key picture: a segment that begins at
        // one holds its pictures as one run, and is named by them alone whether or not its
        // neighbours are downloaded yet.
        if (pictures && !own.key && joins(media, own)) before_units = units();
    }
    if (next && next->start_time > segment.start_time && next->state == kSegmentLoaded &&
        next->data_buffer) {
        const SegmentMedia media = Measure(*next.Get());
        has_after = media.shown;
        after = media.shown_first;
        if (pictures && !media.key && joins(own, media)) after_units = units();
        if (bounded) {
            // Only its pictures that can show after the segment's last decode time count.
            const auto past_bound = [this](std::uint64_t pts) {
                return (std::int64_t(pts) - std::int64_t(late_bound_) +
                        3 * std::int64_t(kWrap) / 2) %
                           std::int64_t(kWrap) -
                       std::int64_t(kWrap) / 2;
            };
            after_units.erase(
                std::remove_if(after_units.begin(), after_units.end(),
                               [&](std::uint64_t pts) { return past_bound(pts) < 0; }),
                after_units.end());
            if (has_after && past_bound(after) < 0) {
                has_after = false;
                for (const std::uint64_t pts : units()) {
                    if (past_bound(pts) < 0) continue;
                    if (!has_after || past_bound(pts) < past_bound(after)) after = pts;
                    has_after = true;
                }
            }
        }
    }
}

void TS_StreamManager_Impl::TakeSlots(const Segment_Impl& segment, bool may_defer) {
    slots_.clear();
    spans_.clear();
    places_.clear();
    leads_.clear();
    last_open_ = false;
    cut_ = kNoCut;
    late_next_ = false;
    join_.Release();
    join_length_ = 0;
    if (kind_ != 2 || grid_.numerator == 0) return;
    // The neighbours first: measuring a segment replaces what was counted.
    bool has_before = false, has_after = false;
    std::uint64_t before = 0, after = 0;
    std::vector<std::uint64_t> before_units, after_units;
    NeighbourStamps(segment, has_before, before, has_after, after, before_units, after_units,
                    may_defer);
    SegmentMedia media = Measure(segment);
    // Whether a segment whose bytes may end inside its last unit was cut, the late next
    // segment tells: until it comes the last unit is kept, and no unit named after its
    // time is sent.
    const bool last = last_cut_ && segment.start_time == last_start_;
    const bool cut_open = late_next_ && media.ends_in_unit && !media.unit_cut && !last;
    if ((media.ends_in_unit || media.lacks_picture) && !media.unit_cut && !cut_open && !last &&
        media.rest == 0) {
        // Its last PES packet may go on into the next segment (a segmenter that cuts at
        // any packet, inside a key picture's header too): that segment's start tells,
        // waited for as CutConfirmed waits.
        SegmentRef_Env next;
        client_->NextSegment(next, segment.start_time);
        if (next && next->start_time > segment.start_time && RestLength(*next.Get()) > 0)
            media = Measure(segment);
    }
    if (media.rest > 0) {
        // Read in order, the rest is fed after the segment's own bytes.
        client_->NeighbourNow(join_, segment.start_time, ISegmentSource::kNext);
        join_length_ = join_ ? media.rest : 0;
    }
    std::vector<std::int64_t> own = counted_pts_;
    const std::uint64_t first_pts = count_first_pts_;
    segment_cut_ = media.unit_cut || (media.ends_in_unit && !cut_open && CutConfirmed(segment));
    // A cut last unit is not delivered: the pictures decoded name the others' places, and
    // the next segment's pictures do not follow them.
    if (segment_cut_ && !own.empty()) {
        own.pop_back();
        after_units.clear();
    }
    // Where no slots are taken, the late next segment is waited for only to tell whether
    // the last unit was cut.
    const auto without_slots = [&]() {
        if (cut_open) TakeSlots(segment, false);
        late_next_ = false;
    };
    if (!media.stamped || own.empty()) return without_slots();
    // The pictures the units name, in order: the segment's own among those of the segments
    // decoded before and after it (a segment cut inside a group with B pictures, or after
    // an open group's key picture, leaves pictures shown before its last ones to the next;
    // WindowOf). Each unit's count of those decoded after it shown before it: a key
    // picture's leading pictures (a PES timestamp is the picture's own: one decoded after
    // it at its very time is an encoder's rounding, not a leading picture).
    const auto relative = [first_pts](const std::vector<std::uint64_t>& stamps) {
        std::vector<TimedPicture> pictures;
        for (std::size_t k = 0; k < stamps.size(); ++k)
            pictures.push_back(
                {(std::int64_t(stamps[k]) - std::int64_t(first_pts) + 3 * std::int64_t(kWrap) / 2) %
                         std::int64_t(kWrap) -
                     std::int64_t(kWrap) / 2,
                 k, true});
        return pictures;
    };
    std::vector<TimedPicture> own_pictures;
    for (std::size_t k = 0; k < own.size(); ++k) own_pictures.push_back({own[k], k, true});
    const PictureWindow window =
        WindowOf(relative(before_units), own_pictures, relative(after_units), false);
    leads_ = window.leading;
    const std::size_t named = window.first_named;
    const std::vector<std::int64_t> shown(
        window.times.begin() + std::ptrdiff_t(named),
        window.times.begin() + std::ptrdiff_t(named + own.size()));
    const bool window_before = named > 0;
    const bool window_after = named + own.size() < window.times.size();
    // The latest picture fed before the segment's: the segment before's.
    const bool has_fed_before = has_before;
    const std::uint64_t fed_before = before;
    // A picture shown more than a second before the first one decoded: timestamps that
    // start again inside the segment; its units follow each other.
    if (shown.front() < -90000) return without_slots();
    const double ticks = 90000.0 * double(grid_.denominator) / double(grid_.numerator);
    segment_shown_ =
        (first_pts + kWrap + std::uint64_t(shown.front() + std::int64_t(kWrap)) - reorder_delay_) %
        kWrap;
    // The segment's base frame is the one its first picture's time rounds to
    // (FrameOfStamp); every place is counted from it, in frames.
    double at = 0.0;
    const double offset =
        PictureFrame(segment_shown_ + reorder_delay_, at) ? at - std::floor(at + 0.5) : 0.0;
    const std::uint64_t earliest =
        (first_pts + kWrap + std::uint64_t(shown.front() + kWrap)) % kWrap;
    const auto place = [&](std::uint64_t pts) {
        const std::int64_t d =
            (std::int64_t(pts) - std::int64_t(earliest) + 3 * std::int64_t(kWrap) / 2) %
                std::int64_t(kWrap) -
            std::int64_t(kWrap) / 2;
        return offset + double(d) / ticks;
    };
    std::vector<double> places;
    for (const std::int64_t pts : shown)
        places.push_back(offset + double(pts - shown.front()) / ticks);
    // A neighbour counts only where it lies beyond the segment's pictures: the pictures
    // next to those named, or else the neighbours' nearest.
    const auto window_place = [&](std::size_t at) {
        return offset + double(window.times[at] - shown.front()) / ticks;
    };
    const double left = window_before ? window_place(named - 1) : has_before ? place(before) : 0.0;
    const double right = window_after ? window_place(named + own.size())
                         : has_after  ? place(after)
                                      : 0.0;
    has_before = has_before || window_before;
    has_after = has_after || window_after;
    constexpr double kReach = 0.75, kEpsilon = 1e-9;
    // A picture before stamped less than half a frame before the first, or at or after it
    // but less than a frame (a stamp's rounding, not timestamps that start again: copies
    // joined a hair early, their steps adding up), keeps the frame it is nearest to, a tie
    // the later one, as its own segment placed it: the segment's pictures show only after
    // it, those it leaves none on on no frame.
    double taken = -std::numeric_limits<double>::infinity();
    if (has_before && left > places.front() - 0.5 && left < places.front() + 1.0)
        taken = std::floor(left + 0.5 + kEpsilon);
    has_before = has_before && left < places.front();
    has_after = has_after && right > places.back();
    for (std::size_t k = 0; k < places.size(); ++k) {
        const double x = places[k];
        // Frames within 3/4 of a frame, each shown by the nearer picture (a tie goes to
        // the earlier one).
        double low = std::max(std::ceil(x - kReach - kEpsilon), taken + 1.0);
        double high = std::floor(x + kReach + kEpsilon);
        const bool inner_before = k > 0, inner_after = k + 1 < places.size();
        if (inner_before || has_before) {
            const double neighbour = inner_before ? places[k - 1] : left;
            low = std::max(low, std::floor((neighbour + x) / 2 + kEpsilon) + 1);
        }
        if (inner_after || has_after) {
            const double neighbour = inner_after ? places[k + 1] : right;
            high = std::min(high, std::floor((x + neighbour) / 2 + kEpsilon));
        } else {
            last_open_ = true;
        }
        slots_.push_back(std::int64_t(low));
        spans_.push_back(high >= low ? std::uint64_t(high - low + 1) : 0);
    }
    places_ = places;
    MendRounding();
    if (!late_next_) return;
    const auto from_first = [first_pts](std::uint64_t stamp) {
        return (std::int64_t(stamp) - std::int64_t(first_pts) + 3 * std::int64_t(kWrap) / 2) %
                   std::int64_t(kWrap) -
               std::int64_t(kWrap) / 2;
    };
    std::int64_t bound = from_first(late_bound_);
    if (cut_open) bound = std::min(bound, own.back());
    cut_ = ChooseCut(shown, own, has_fed_before, from_first(fed_before), bound);
    if (cut_ == kNoCut) {
        // No unit can go before the next segment comes: it is waited for here.
        TakeSlots(segment, false);
    }
}

std::size_t TS_StreamManager_Impl::ChooseCut(const std::vector<std::int64_t>& named,
                                             const std::vector<std::int64_t>& own, bool has_fed,
                                             std::int64_t fed, std::int64_t bound) const {
    // The units whose names lie before the bound: the next segment's pictures sort after
    // them, whatever it holds.
    std::size_t settled = 0;
    while (settled < named.size() && named[settled] < bound) ++settled;
    // The earliest time of the units from each one on.
    std::vector<std::int64_t> later(own.size() + 1, bound);
    for (std::size_t k = own.size(); k-- > 0;) later[k] = std::min(later[k + 1], own[k]);
    std::size_t cut = kNoCut;
    bool any = has_fed;
    std::int64_t latest = fed;
    for (std::size_t c = 0; c < own.size(); ++c) {
        // Unit c - 1's frames end at the next name, which must be settled too; a unit shown
        // on no frame goes on into the next one's sample, which is not sent.
        if (c > 0) {
            if (c >= settled) break;
            latest = any ? std::max(latest, own[c - 1]) : own[c - 1];
            any = true;
            if (spans_[c - 1] == 0) continue;
        }
        if (!any || latest < later[c]) cut = c;
    }
    return cut;
}

void TS_StreamManager_Impl::MendRounding() {
    // Times an encoder rounded to its frame rate leave a frame without a picture next to
    // one shown on none (two pictures at one time): the frame grid's mend shows both.
    std::vector<PictureGrid::Shown> shown;
    shown.reserve(slots_.size());
    for (std::size_t k = 0; k < slots_.size(); ++k)
        shown.push_back({slots_[k], slots_[k] + std::int64_t(spans_[k]) - 1});
    std::vector<PictureGrid::Lost> holes = PictureGrid::Holes(shown);
    PictureGrid::Mend(shown, holes);
    for (std::size_t k = 0; k < shown.size(); ++k) {
        slots_[k] = shown[k].first;
        spans_[k] = shown[k].None() ? 0 : std::uint64_t(shown[k].last - shown[k].first + 1);
    }
}

bool TS_StreamManager_Impl::CutConfirmed(const Segment_Impl& segment) {
    // The clip's last segment, judged at the start; another, by the next segment's
    // first unit lying past its last (a picture whose bytes fill its last packet
    // exactly is whole).
    if (last_cut_ && segment.start_time == last_start_) return true;
    SegmentRef_Env next;
    client_->NextSegment(next, segment.start_time);
    if (!next || next->start_time <= segment.start_time) return false;
    // The next segment failed: its start cannot tell. The segment's own start tells how
    // its writer cuts: one that began it with the rest of the PES packet before cuts at
    // any packet, so the last unit's rest was in the failed segment (it is lost, never
    // decoded cut); one that began it with a PES packet ends it with a whole one (a last
    // picture that fills its last packet exactly is whole), and the failure takes only
    // the next segment's own frames, however early it is known.
    if (next->state == kSegmentFailed) return RestLength(segment) > 0;
    std::uint64_t first = 0, end = 0, next_first = 0, next_end = 0;
    bool key = true;
    if (!MediaSpan(segment, first, end, key)) return false;
    if (MediaSpan(*next.Get(), next_first, next_end, key) && next_first > first)
        return next_first > end;
    // The next segment's clock starts again (clips joined): its media cannot tell, the
    // segment's own listing does (its media ends more than a frame short of it).
    return next->state == kSegmentLoaded && end + 1 < first + ListedFrame(segment.duration);
}

bool TS_StreamManager_Impl::PesGoesOn() const {
    constexpr std::int32_t kPayloadRoom = 184;
    const bool short_packet = packet_at_ >= 0 && packet_at_ + kPacket > feed_end_;
    const bool full = packet_field_ >= 0 && packet_payload_ == kPayloadRoom - packet_field_;
    return pes_begun_ && packet_carries_ && !short_packet && (full || PesLacksPicture());
}

bool TS_StreamManager_Impl::PesLacksPicture() const {
    // Every picture PES packet holds a picture's slices: one that ends before any came
    // (inside its header, or inside the parameter sets before its first slice, behind a
    // long adaptation field) goes on, however its last packet is padded.
    return kind_ == 2 && pes_begun_ && !pes_sliced_;
}

bool TS_StreamManager_Impl::EndsInUnit() const {
    // A packet's payload fills what its adaptation field leaves (no stuffing): the PES
    // packet goes on. The last packet of a whole one is padded, unless its bytes fill it
    // exactly. One that holds no slice yet goes on too, inside the unit it began (one cut
    // inside its header began none: the unit before is whole).
    constexpr std::int32_t kPayloadRoom = 184;
    const bool full = packet_field_ >= 0 && packet_payload_ == kPayloadRoom - packet_field_;
    return kind_ == 1 ? !unit_whole_
                      : full || UnitCut() || (PesLacksPicture() && pes_began_unit_);
}

bool TS_StreamManager_Impl::UnitCut() const {
    if (kind_ == 1) return !unit_whole_;
    // The segment's bytes end inside the PID's last packet (a copy or download cut at
    // any byte): the unit its payload goes on with lacks bytes. One that begins a PES
    // packet and is cut before a unit began in it leaves the unit before it whole.
    const bool short_packet = packet_at_ >= 0 && packet_at_ + kPacket > feed_end_;
    return short_packet && packet_carries_ && (!packet_opens_ || packet_began_unit_);
}

bool TS_StreamManager_Impl::BytesCut() const {
    // Whole packets fill a whole segment to its end.
    return UnitCut() || (last_packet_at_ >= 0 && feed_end_ - last_packet_at_ != kPacket);
}

void TS_StreamManager_Impl::PlaceUnit(bool stamped, std::uint64_t stamp) {
    const bool first = starts_ == 0;
    // Without a timestamp a unit follows the one before it; a segment's first unit
    // without one goes where the listing puts it, unless it follows a segment read.
    std::uint64_t index = first ? first_frame_ : next_index_;
    bool by_stamp = false;
    // Pictures: the segment's first unit where the picture shown first lies, the others
    // in the segment's slots; each on the frames its picture is the nearest one to.
    const bool slotted = kind_ == 2 && starts_ < slots_.size();
    const std::int64_t slot = slotted ? slots_[starts_] : 0;
    std::uint64_t span = slotted ? spans_[starts_] : 1;
    unit_leading_ = starts_ < leads_.size() ? std::min<std::uint32_t>(leads_[starts_], 7) : 0;
    if (slotted && first) stamp = segment_shown_;
    // A picture past the slots (the one a cut left without bytes) follows the others; its
    // decode timestamp would take the clock up elsewhere.
    if (kind_ == 2 && !slots_.empty() && !slotted) stamped = false;
    const bool by_listing = first && std::exchange(place_by_listing_, false);
    const bool follows_read = first ? std::exchange(current_follows_read_, false) : true;
    std::uint64_t stamped_index = 0;
    // Where the segment's base frame lies, for its first unit.
    const auto from_base = [slot](std::uint64_t base) {
        return slot < 0 && std::uint64_t(-slot) > base ? 0
                                                       : std::uint64_t(std::int64_t(base) + slot);
    };
    if (first) stamped_base_known_ = false;
    if (by_listing) {
        // A seek's segment in a clip whose timestamps start again: where the listing
        // puts it (TakeSegment's first frame); the clock is taken up there.
        if (slotted) index = from_base(index);
    } else if (slotted && !first) {
        index = from_base(segment_base_);
        by_stamp = true;
        stamped = false;  // the clock stays as the first unit set it
    } else if (stamped && FrameOfStamp(stamp, stamped_index)) {
        index = slotted ? from_base(stamped_index) : stamped_index;
        by_stamp = true;
        if (slotted && first) {
            stamped_base_known_ = true;
            stamped_base_ = stamped_index;
        }
    } else if (first && follows_read && next_index_ != 0) {
        index = next_index_;
    }
    // The picture's own place, where its segment's base came from its stamp.
    const bool placed_by_stamp = slotted && stamped_base_known_ && starts_ < places_.size();
    const double place = placed_by_stamp ? double(stamped_base_) + places_[starts_] : 0.0;
    unit_open_ = false;
    if (span == 0) {
        // Shown on no frame: its bytes go on into the next picture's sample (it is
        // decoded, others may refer to it).
        if (first) segment_base_ = index - std::uint64_t(slot);
        unit_span_ = 0;
        return;
    }
    // The held picture's frames were taken without this one, whose own time settles
    // where they end: it begins there, not after them (they are no rounding of its time).
    if (by_stamp && holding_ && held_open_ && index > held_index_ && index < next_index_) {
        held_span_ = index - held_index_;
        next_index_ = placed_until_ = index;
    }
    // Units go on in order: none is placed at or before one placed already, which would
    // give the one before it no length or a negative one. A unit whose timestamp lies
    // before those placed starts the clock again (clips joined without
    // EXT-X-DISCONTINUITY): it goes on after them. One frame back is a stamp's rounding.
    // Moved on, it gives up the frames at its front (a first slot before the base is its
    // reach back where the picture before is stamped later), not one between it and the
    // next unit: the segment's others are counted from where its own last frame ends.
    // More than a frame back, the timestamps tell: a picture stamped less than a frame
    // before the last one shown lies where the pictures before it were rounded to (copies
    // joined a hair early, their steps adding up), not on a clock that starts again. It
    // shows on the frames left to it, or on none, and the segment's others keep the places
    // their own timestamps give them.
    const std::int64_t own_last = slot + std::int64_t(span) - 1;
    if (next_index_ != 0 && index < next_index_) {
        const std::uint64_t moved = next_index_ - index;
        const bool rounded = placed_by_stamp && by_stamp && shown_place_known_ &&
                             place > shown_place_ - 1.0;
        const bool restart = by_stamp && moved > 1 && !rounded;
        if (!by_stamp || restart) by_stamp = false;
        if (rounded && span <= moved) {
            if (first) segment_base_ = index - std::uint64_t(slot);
            unit_span_ = 0;
            return;
        }
        // Moved on, it shows only on the frames left to it.
        span = slotted && span > moved ? span - moved : 1;
        index = next_index_;
        if (restart && first) {
            // Seeks go by the listing from here on, as where the open found it so.
            clock_restarts_ = true;
            // After a segment cut short the new clip begins where that segment's listing
            // ends: the frames the cut took stay lost, the new clip keeps its place.
            if (follows_read && read_end_cut_) index = std::max(index, read_listed_end_);
        }
    }
    const std::uint64_t base = std::uint64_t(std::int64_t(index + span - 1) - own_last);
    // The clock is taken up from this unit, so those after it keep their places.
    if (stamped && !by_stamp) {
        Reanchor(stamp, base);
        // The segment's places were counted on the clock before.
        stamped_base_known_ = false;
    }
    unit_index_ = index;
    unit_span_ = span;
    shown_place_known_ = placed_by_stamp && by_stamp;
    shown_place_ = place;
    unit_open_ = slotted && last_open_ && starts_ + 1 == slots_.size();
    next_index_ = index + span;
    if (first) segment_base_ = base;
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
    } else if (follows_read && (kind_ != 2 || random_access_read_)) {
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

void TS_StreamManager_Impl::ReportSeekHole(const Segment_Impl& found, std::uint64_t target) {
    // Where the timestamps start again the listing places the seek: no hole is read.
    if (clock_restarts_ || found.state != kSegmentLoaded) return;
    std::uint64_t first = 0, end = 0;
    bool key = true;
    if (!SeekSpan(found, first, end, key) || first <= target) return;
    SegmentRef_Env previous;
    client_->PreviousSegment(previous, found.start_time);
    if (!previous || previous->start_time >= found.start_time ||
        previous->state != kSegmentLoaded || !previous->data_buffer)
        return;  // a failed segment before is reported as it fails
    const SegmentMedia media = Measure(*previous.Get());
    std::uint64_t previous_first = 0, previous_end = 0;
    if (!media.stamped || !FrameOfStamp(media.stamp, previous_first)) return;
    if (!MediaEnd(media, previous_end) || previous_end <= previous_first)
        previous_end = previous_first + media.units;
    if (previous_end > target) return;
    // The frame lies between the two segments' media: the earlier one cut short (its
    // bytes end inside a unit), or units its timestamps leave room for missing.
    if (media.ends_in_unit || media.bytes_cut) {
        ReportHole(kMediaEndsEarly, previous->start_time);
    } else {
        ReportHole(kUnitsMissing, found.start_time);
    }
}

void TS_StreamManager_Impl::FillHole(std::uint64_t to, bool drop_held, bool at_end) {
    if (drop_held && holding_) {
        // Its bytes were cut: it is lost with the hole.
        placed_until_ = held_index_;
        held_ = nullptr;
        held_segment_.Release();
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
