// The TS stream manager's reading of whole segments apart from the stream: where a
// segment's media lies on the stream's clock, the clip's length from the media, and
// the segment that holds a seek's frame. The listing only suggests where to look.
#include <algorithm>
#include <cmath>

#include "importer/hls/ts_stream_manager.h"

namespace HLS {

namespace {

// How far a listed duration lies from the media's, as a share of the media's.
double ListingError(const Segment_Impl& segment, std::uint64_t units, double unit_seconds) {
    const double media = double(units) * unit_seconds;
    return media > 0.0 ? std::fabs(segment.duration - media) / media : 0.0;
}

}  // namespace

TS_StreamManager_Impl::SegmentMedia TS_StreamManager_Impl::Measure(const Segment_Impl& segment) {
    mode_ = Mode::kCountOnly;
    starts_ = 0;
    key_seen_in_probe_ = false;
    segment_stamp_known_ = false;
    RestartParsers();
    FeedWhole(segment, [](const TS_StreamManager_Impl&) { return true; });
    SegmentMedia media;
    media.units = starts_;
    media.stamped = starts_ > 0 && segment_stamp_known_;
    media.stamp = segment_stamp_;
    media.key = kind_ != 2 || key_seen_in_probe_;
    mode_ = Mode::kStream;
    RestartParsers();
    starts_ = 0;
    return media;
}

bool TS_StreamManager_Impl::MediaSpan(const Segment_Impl& segment, std::uint64_t& first,
                                      std::uint64_t& end, bool& key) {
    if (segment.state != kSegmentLoaded || !segment.data_buffer) return false;
    const SegmentMedia media = Measure(segment);
    key = media.key;
    if (!media.stamped || !FrameOfStamp(media.stamp, first)) return false;
    end = first + media.units;
    return true;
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
    // A listing off by a share of each segment's media is off by that share of the time
    // before the last segment. A place further off than that, by more than a segment,
    // is no listing's error: the timestamps start again between (clips joined).
    const double error = std::max(ListingError(*segment_.Get(), head.units, unit),
                                  ListingError(*last.Get(), tail.units, unit));
    const double apart = std::fabs(last->start_time - at);
    clock_restarts_ = apart > error * at + std::max(segment_->duration, unit);
    corrected_duration_ = clock_restarts_ ? listed : at + double(tail.units) * unit;
    duration_known_ = true;
}

void TS_StreamManager_Impl::LocateSeek(SegmentRef_Env& segment, std::uint64_t target) {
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
                    MediaSpan(*previous.Get(), other_first, other_end, other_key) &&
                    target < other_end) {
                    segment = previous;
                    went = -1;
                    continue;
                }
            }
            if (went >= 0 && !clock_restarts_) {
                client_->NextSegment(next, segment->start_time);
                if (next && next->start_time > segment->start_time &&
                    MediaSpan(*next.Get(), other_first, other_end, other_key) &&
                    target >= other_first) {
                    segment = next;
                    went = 1;
                    continue;
                }
            }
            return;  // the frame lies in what it lacks: it is passed over, and reported
        }
        const bool spanned = MediaSpan(*segment.Get(), first, end, key);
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
            segment = next;
            went = 1;
            continue;
        }
        return;
    }
}

}  // namespace HLS
