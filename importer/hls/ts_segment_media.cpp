// The TS stream manager's reading of whole segments apart from the stream: where a
// segment's media lies on the stream's clock, the clip's length from the media, and
// the segment that holds a seek's frame. The listing only suggests where to look.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "importer/hls/ts_stream_manager.h"

namespace HLS {

namespace {

// How far a listed duration lies from the media's, as a share of the media's.
double ListingError(const Segment_Impl& segment, double media) {
    return media > 0.0 ? std::fabs(segment.duration - media) / media : 0.0;
}

// Bytes spread over the segment, folded: with its place and length, which segment's
// bytes these are.
std::uint64_t Fingerprint(const std::uint8_t* bytes, std::int64_t length) {
    std::uint64_t print = std::uint64_t(length);
    constexpr std::int64_t kSamples = 32;
    for (std::int64_t k = 0; k < kSamples && length > 0; ++k) {
        const std::int64_t at = length * k / kSamples;
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, std::size_t(std::min<std::int64_t>(8, length - at)));
        print = (print ^ word) * 0x100000001B3ull;
    }
    return print;
}

}  // namespace

TS_StreamManager_Impl::SegmentMedia TS_StreamManager_Impl::Measure(const Segment_Impl& segment) {
    // A segment measured lately is not read again: the same bytes give the same answer.
    const std::uint8_t* bytes =
        segment.state == kSegmentLoaded && segment.data_buffer ? segment.data_buffer->Data()
                                                               : nullptr;
    const std::int64_t length =
        bytes != nullptr ? static_cast<std::int64_t>(segment.data_buffer->Length()) : 0;
    const std::uint64_t print = bytes != nullptr ? Fingerprint(bytes, length) : 0;
    if (bytes != nullptr) {
        for (const Measured& m : measured_) {
            if (m.bytes != bytes || m.length != length || m.print != print ||
                m.numerator != grid_.numerator || m.denominator != grid_.denominator)
                continue;
            counted_pts_ = m.counted_pts;
            count_first_pts_ = m.first_pts;
            mode_ = Mode::kStream;
            RestartParsers();
            starts_ = 0;
            return m.media;
        }
    }
    const SegmentMedia media = MeasureAnew(segment);
    // Kept only where its own bytes alone gave it: a PES going on into the next segment
    // is measured again, as that segment may have come or gone since.
    if (bytes != nullptr && !rest_looked_for_) {
        Measured& m = measured_[measured_next_];
        measured_next_ = (measured_next_ + 1) % kMeasuredKept;
        m.bytes = bytes;
        m.length = length;
        m.print = print;
        m.numerator = grid_.numerator;
        m.denominator = grid_.denominator;
        m.media = media;
        m.counted_pts = counted_pts_;
        m.first_pts = count_first_pts_;
    }
    return media;
}

TS_StreamManager_Impl::SegmentMedia TS_StreamManager_Impl::MeasureAnew(
    const Segment_Impl& segment) {
    mode_ = Mode::kCountOnly;
    starts_ = 0;
    key_seen_in_probe_ = false;
    slice_probed_ = false;
    probe_.clear();
    segment_stamp_known_ = false;
    count_last_stamped_ = false;
    count_after_stamp_ = 0;
    counted_pts_.clear();
    count_ref_ = {};
    RestartParsers();
    FeedWhole(segment, [](const TS_StreamManager_Impl&) { return true; });
    SegmentMedia media;
    // Its last PES packet whole where the next segment carries its rest: what the unit
    // holds and where the bytes end are told by that.
    media.lacks_picture = PesLacksPicture();
    media.rest = FeedRest(segment);
    media.units = starts_;
    media.stamped = starts_ > 0 && segment_stamp_known_;
    media.stamp = segment_stamp_;
    media.last_stamped = count_last_stamped_;
    media.last_stamp = count_last_stamp_;
    media.after_last_stamp = count_after_stamp_;
    media.key = kind_ != 2 || key_seen_in_probe_;
    media.ends_in_unit = starts_ > 0 && EndsInUnit();
    media.unit_cut = starts_ > 0 && UnitCut();
    media.bytes_cut = starts_ > 0 && BytesCut();
    if (kind_ == 2 && !counted_pts_.empty()) {
        constexpr std::int64_t kWrap = std::int64_t(1) << 33;
        const auto [low, high] = std::minmax_element(counted_pts_.begin(), counted_pts_.end());
        media.shown = true;
        media.shown_first = std::uint64_t((std::int64_t(count_first_pts_) + *low + kWrap) % kWrap);
        media.shown_last = std::uint64_t((std::int64_t(count_first_pts_) + *high + kWrap) % kWrap);
        media.first_unit_shown = count_first_pts_;
    }
    mode_ = Mode::kStream;
    RestartParsers();
    starts_ = 0;
    return media;
}

std::int64_t TS_StreamManager_Impl::RestLength(const Segment_Impl& next) const {
    constexpr std::int64_t kPacket = 188;
    constexpr std::uint8_t kSync = 0x47;
    if (next.state != kSegmentLoaded || !next.data_buffer || selected_pid_ < 0) return 0;
    const std::uint8_t* bytes = next.data_buffer->Data();
    const auto length = static_cast<std::int64_t>(next.data_buffer->Length());
    // Packet by packet from the start, as a segmenter that cuts at packet boundaries
    // leaves them: the PID's packets before the first that begins a PES packet are the
    // rest of the one that went on (other PIDs' packets, tables among them, may lie
    // between).
    bool rest = false;
    std::int64_t at = 0;
    for (; at + kPacket <= length && bytes[at] == kSync; at += kPacket) {
        const int pid = ((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2];
        if (pid != selected_pid_) continue;
        if ((bytes[at + 1] & 0x40) != 0) break;
        rest = true;
    }
    return rest ? at : 0;
}

std::int64_t TS_StreamManager_Impl::FeedRest(const Segment_Impl& segment) {
    rest_looked_for_ = false;
    if (!PesGoesOn()) return 0;
    // What is measured now hangs on the next segment too: it is waited for, so that the
    // segment measures alike whenever it comes.
    rest_looked_for_ = true;
    SegmentRef_Env next;
    client_->NextSegment(next, segment.start_time);
    if (!next || next->start_time <= segment.start_time) return 0;
    const std::int64_t rest = RestLength(*next.Get());
    if (rest == 0) return 0;
    // Fed on from the segment's bytes, the places counted in the rest's.
    const std::uint8_t* bytes = next->data_buffer->Data();
    feed_end_ = rest;
    for (std::int64_t at = 0; at < rest; at += kPrepareChunk) {
        feed_base_ = at;
        MpegTransportParser::Feed(bytes + at, static_cast<std::int32_t>(std::min<std::int64_t>(
                                                  kPrepareChunk, rest - at)));
    }
    return rest;
}

bool TS_StreamManager_Impl::MediaSpan(const Segment_Impl& segment, std::uint64_t& first,
                                      std::uint64_t& end, bool& key, bool from_first_shown) {
    if (segment.state != kSegmentLoaded || !segment.data_buffer) return false;
    const SegmentMedia media = Measure(segment);
    key = media.key;
    if (!media.stamped || !FrameOfStamp(media.stamp, first)) return false;
    double shown = 0.0;
    if (from_first_shown && kind_ == 2 && media.shown &&
        PictureFrame(media.first_unit_shown, shown))
        first = static_cast<std::uint64_t>(std::floor(shown + 0.5));
    if (!MediaEnd(media, end) || end <= first) end = first + media.units;
    return true;
}

bool TS_StreamManager_Impl::MediaEnd(const SegmentMedia& media, std::uint64_t& end) const {
    double shown = 0.0;
    if (kind_ == 2 && media.shown && PictureFrame(media.shown_last, shown)) {
        // The last picture shows on every frame within 3/4 of a frame after it.
        end = static_cast<std::uint64_t>(std::floor(shown + 0.75 + 1e-9)) + 1;
        return true;
    }
    std::uint64_t last = 0;
    if (!media.last_stamped || !FrameOfStamp(media.last_stamp, last)) return false;
    end = last + media.after_last_stamp + 1;
    return true;
}

double TS_StreamManager_Impl::MediaSeconds(const SegmentMedia& media) const {
    std::uint64_t first = 0, end = 0;
    const bool spanned =
        media.stamped && FrameOfStamp(media.stamp, first) && MediaEnd(media, end) && end > first;
    const double unit = double(grid_.denominator) / double(grid_.numerator);
    return double(spanned ? end - first : media.units) * unit;
}

void TS_StreamManager_Impl::MeasureLength() {
    SegmentRef_Env last;
    // A playlist that may still grow has no last segment yet: its listed duration stands
    // and grows with it.
    if (session_->Ended()) client_->LastSegment(last);
    // A failed last segment has no units to count: the playlist's duration stands.
    if (!last || last->state != kSegmentLoaded || !last->data_buffer || !segment_) return;
    const double unit = double(grid_.denominator) / double(grid_.numerator);
    const SegmentMedia head = Measure(*segment_.Get());
    const SegmentMedia tail = Measure(*last.Get());
    // The listing's total with the last segment's duration its own.
    const double listed = client_->GetDuration() - (last->duration - double(tail.units) * unit);
    std::uint64_t first = 0;
    if (!tail.stamped || !FrameOfStamp(tail.stamp, first)) {
        // A last segment whose clock lies before the first's: its timestamps started again.
        clock_restarts_ = tail.stamped;
        corrected_duration_ = listed;
        duration_known_ = true;
        return;
    }
    const double at = double(first) * unit;
    const double head_media = MediaSeconds(head), tail_media = MediaSeconds(tail);
    // A listing off by a share of each segment's media is off by that share of the time
    // before the last segment. A place further off than that, by more than a segment,
    // is no listing's error: the timestamps start again between (clips joined).
    const double error =
        std::max(ListingError(*segment_.Get(), head_media), ListingError(*last.Get(), tail_media));
    const double apart = std::fabs(last->start_time - at);
    // The listing only raises the question; the timestamps answer it.
    clock_restarts_ =
        apart > error * at + std::max(segment_->duration, unit) && StampsGoBack(*last.Get());
    // A last segment cut short: its bytes end inside a unit (sound: an ADTS frame that
    // lacks bytes; a picture: its last packet lacks bytes, or its PES packet goes on in
    // a full packet, whose evidence is weaker: then its media must also end short of
    // where its listing, off as the first segment's is, puts its end). The clip then
    // ends there: the frames after the cut are lost. A last segment whose bytes end
    // with a whole unit is whole, however short of its listing (a live encoder lists
    // every segment at the target duration): the clip is as long as its media.
    const double scale =
        head_media > 0.0 && segment_->duration > 0.0 ? head_media / segment_->duration : 1.0;
    const double expected = last->duration * scale;
    last_cut_ = !clock_restarts_ &&
                (tail.bytes_cut || (tail.ends_in_unit && tail_media + unit / 2 < expected));
    last_start_ = last->start_time;
    corrected_duration_ =
        clock_restarts_ ? listed : at + (last_cut_ ? std::max(tail_media, expected) : tail_media);
    length_frames_ = static_cast<std::uint64_t>(std::llround(corrected_duration_ / unit));
    duration_known_ = true;
}

namespace {

// The places, in listing order, of the segments of a clip of `count` that a restart
// check reads.
std::vector<std::size_t> SampledPlaces(std::size_t count) {
    // Every segment of a short clip; of a longer one, the places at steps that grow
    // from either end toward the middle (each step as long as the distance from the
    // end, or a little longer past a thousand segments), a dozen from each end at most.
    constexpr std::size_t kAllUpTo = 24;
    constexpr double kStepsAFromEnd = 10.0;
    std::vector<std::size_t> places;
    if (count <= kAllUpTo) {
        for (std::size_t i = 0; i < count; ++i) places.push_back(i);
        return places;
    }
    const double growth = std::max(2.0, std::pow(double(count), 1.0 / kStepsAFromEnd));
    for (std::size_t from_end = 0; from_end < count;
         from_end = std::max(from_end + 1, std::size_t(std::ceil(double(from_end) * growth)))) {
        places.push_back(from_end);
        places.push_back(count - 1 - from_end);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

}  // namespace

bool TS_StreamManager_Impl::StampsGoBack(const Segment_Impl& last) {
    // Timestamps that start again at a segment put every later segment's media before
    // that of the segments just before it: two segments read on either side of such a
    // place, the later lying before the earlier, show it. A sample of the segments (near
    // the ends densely, the steps growing toward the middle) finds a restart after a
    // clip of any length without reading them all; a restart it misses is met by the
    // reader (`PlaceUnit`).
    const std::vector<double> starts = session_->SegmentStarts();
    std::uint64_t before = 0;  // the end of the units of the segments read before
    for (const std::size_t place : SampledPlaces(starts.size())) {
        if (starts[place] > last.start_time) break;
        SegmentRef_Env at;
        if (place == 0 || starts[place] <= segment_->start_time) {
            if (starts[place] != segment_->start_time) continue;  // gaps before the first
            at = segment_;
        } else {
            session_->SegmentAt(at, starts[place]);
        }
        // A segment that did not come tells nothing.
        if (!at || at->state != kSegmentLoaded || !at->data_buffer) continue;
        const SegmentMedia media = Measure(*at.Get());
        std::uint64_t first = 0, end = 0;
        if (!media.stamped) continue;
        // A first unit before the origin, or before the last unit of a segment read
        // before it (by more than a frame's rounding).
        if (!FrameOfStamp(media.stamp, first) || first + 1 < before) return true;
        before = MediaEnd(media, end) && end > first ? end : first + media.units;
    }
    return false;
}

void TS_StreamManager_Impl::LeapToMedia(SegmentRef_Env& segment, std::uint64_t target) {
    if (clock_restarts_ || !segment || segment->state != kSegmentLoaded) return;
    std::uint64_t first = 0, end = 0;
    bool key = true;
    if (!SeekSpan(*segment.Get(), first, end, key) || (first <= target && target < end)) return;
    const std::vector<double> starts = session_->SegmentStarts();
    const auto found = std::lower_bound(starts.begin(), starts.end(), segment->start_time);
    if (found == starts.end() || *found != segment->start_time) return;
    const auto place = std::size_t(found - starts.begin());
    // Whether the segment at a place begins at or before the frame: 1 yes, 0 no, -1 not
    // known (it did not come).
    const auto begins_by = [&](std::size_t at) {
        SegmentRef_Env probe;
        session_->SegmentAt(probe, starts[at]);
        std::uint64_t probe_first = 0, probe_end = 0;
        if (!probe || probe->start_time != starts[at] ||
            !SeekSpan(*probe.Get(), probe_first, probe_end, key))
            return -1;
        return probe_first <= target ? 1 : 0;
    };
    // Places whose seek span begins at or before the frame (lo), and after it (hi), each
    // read (or the clip's first, which holds frame 0; one past the last stands for the
    // end). Steps that double from the listed place bound the search, so a frame in the
    // next segment (or a hole before it) costs one read, one far off a few.
    std::size_t lo = place, hi = place;
    bool lo_read = first <= target;
    const std::size_t count = starts.size();
    int known = 1;
    for (std::size_t step = 1;; step *= 2) {
        if (lo_read) {
            const std::size_t at = lo + step;
            if (at >= count) {
                hi = count;
                break;
            }
            known = begins_by(at);
            if (known < 0) break;
            (known == 1 ? lo : hi) = at;
            if (known == 0) break;
        } else {
            if (step > hi) {
                lo = 0;
                lo_read = true;
                break;
            }
            const std::size_t at = hi - step;
            known = begins_by(at);
            if (known < 0) break;
            (known == 1 ? lo : hi) = at;
            if (known == 1) {
                lo_read = true;
                break;
            }
        }
    }
    // Then halves between them.
    while (known >= 0 && lo_read && hi > lo + 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        known = begins_by(mid);
        if (known >= 0) (known == 1 ? lo : hi) = mid;
    }
    // A segment that did not come stops the search: the steps go on from the nearest
    // place read.
    const std::size_t chosen = lo_read ? lo : hi;
    if (chosen == place || chosen >= count) return;
    // Taken as the reader's, whose read-ahead follows it.
    SegmentRef_Env taken;
    client_->SegmentAt(taken, starts[chosen]);
    if (taken && taken->start_time == starts[chosen]) segment = taken;
}

void TS_StreamManager_Impl::LocateSeek(SegmentRef_Env& segment, std::uint64_t target) {
    LeapToMedia(segment, target);
    // -1 once it went back, +1 once forward: it never turns again, so each step goes
    // one segment further in one direction, bounded by the playlist.
    int went = 0;
    while (segment) {
        SegmentRef_Env previous, next;
        std::uint64_t first = 0, end = 0;
        bool key = true;
        if (segment->state != kSegmentLoaded) {
            // The listing's segment did not come: a neighbour's media may hold the frame.
            std::uint64_t other_first = 0, other_end = 0;
            bool other_key = true;
            if (went <= 0 && !clock_restarts_) {
                client_->PreviousSegment(previous, segment->start_time);
                if (previous && previous->start_time < segment->start_time &&
                    SeekSpan(*previous.Get(), other_first, other_end, other_key) &&
                    target < other_end) {
                    segment = previous;
                    went = -1;
                    continue;
                }
            }
            if (went >= 0 && !clock_restarts_) {
                client_->NextSegment(next, segment->start_time);
                if (next && next->start_time > segment->start_time &&
                    SeekSpan(*next.Get(), other_first, other_end, other_key) &&
                    target >= other_first) {
                    segment = next;
                    went = 1;
                    continue;
                }
            }
            return;  // the frame lies in what it lacks: it is passed over, and reported
        }
        const bool spanned = SeekSpan(*segment.Get(), first, end, key);
        // Where the timestamps start again the listing places the seek's segment: only
        // a first picture that cannot be decoded alone sends it back.
        const bool by_media = spanned && !clock_restarts_;
        const bool after = by_media && first > target && went <= 0;
        if (after || (kind_ == 2 && !key)) {
            client_->PreviousSegment(previous, segment->start_time);
            if (!previous || previous->start_time >= segment->start_time) return;
            segment = previous;
            went = -1;
            continue;
        }
        if (by_media && end <= target && went >= 0) {
            client_->NextSegment(next, segment->start_time);
            // None: the media ends before the frame; the last segment holds what there is.
            if (!next || next->start_time <= segment->start_time) return;
            // A frame shown by the next segment's leading pictures (an open group's, shown
            // before its key picture) is decoded from this segment's on.
            std::uint64_t next_first = 0, next_end = 0;
            bool next_key = true;
            double leading = 0.0;
            if (kind_ == 2 && next->state == kSegmentLoaded &&
                SeekSpan(*next.Get(), next_first, next_end, next_key) && next_first > target) {
                const SegmentMedia media = Measure(*next.Get());
                if (media.shown && PictureFrame(media.shown_first, leading) &&
                    std::floor(leading + 0.5) <= double(target))
                    return;
            }
            segment = next;
            went = 1;
            continue;
        }
        return;
    }
}

}  // namespace HLS
