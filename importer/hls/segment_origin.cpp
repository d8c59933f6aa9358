/*
 * Copies what identifies a segment, so that a report can be made later without the segment itself.
 * DamageReport packs a counted report into two integers for a message, and DropReport gives that
 * report up when it is not to be used.
 */
#include "importer/hls/segment_origin.h"

#include "importer/hls/stream_manager.h"
#include "importer/net/segment.h"
#include "toolkit/utf.h"

namespace HLS {

SegmentOrigin::SegmentOrigin(const Segment_Impl& segment, std::int32_t kind, std::int32_t index,
                             std::uint32_t clip)
    : uri_(segment.uri ? segment.uri->Text() : std::string()),
      range_offset_(segment.range_offset),
      range_length_(segment.range_length),
      start_(segment.start_time),
      kind_(kind),
      index_(index),
      clip_(clip) {}

// p1 carries the reference that MakeSegmentError took, so the holder of p1 must release it once,
// by DropReport or directly.
void SegmentOrigin::DamageReport(const std::vector<std::int64_t>& frames, std::uint64_t& p1,
                                 std::uint64_t& p2) const {
    StreamSegmentError* report = MakeSegmentError(kPicturesDamaged, kind_, index_, start_);
    if (!uri_.empty())
        report->detail += TK::Utf8ToUtf16(SegmentNaming(uri_, range_offset_, range_length_));
    report->frames = frames;
    p1 = reinterpret_cast<std::uint64_t>(report);
    p2 = clip_;
}

void SegmentOrigin::DropReport(std::uint64_t p1) const {
    if (p1 != 0) reinterpret_cast<StreamSegmentError*>(p1)->Release();
}

bool SegmentOrigin::Same(const DPIPEL::SampleOrigin& other) const {
    // An origin of another class gives null here and so never compares equal.
    const auto* segment = dynamic_cast<const SegmentOrigin*>(&other);
    return segment != nullptr && segment->uri_ == uri_ && segment->range_offset_ == range_offset_ &&
           segment->range_length_ == range_length_ && segment->start_ == start_ &&
           segment->kind_ == kind_ && segment->index_ == index_ && segment->clip_ == clip_;
}

// Kind, index and clip are left out: only the place and extent of the bytes count.
bool SegmentOrigin::Names(const Segment_Impl& segment) const {
    return segment.start_time == start_ && segment.range_offset == range_offset_ &&
           segment.range_length == range_length_ &&
           (segment.uri ? segment.uri->Text() : std::string()) == uri_;
}

std::string SegmentOrigin::FrameList(const std::vector<std::int64_t>& frames) {
    std::string list;
    // Each pass takes one run of consecutive numbers: 52, 57, 58, 59, 60 gives "52", then "57-60".
    // A repeated number starts a new entry.
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t last = i;
        while (last + 1 < frames.size() && frames[last + 1] == frames[last] + 1) ++last;
        if (!list.empty()) list += ", ";
        list += std::to_string(frames[i]);
        if (last > i) list += "-" + std::to_string(frames[last]);
        i = last + 1;
    }
    return list;
}

}  // namespace HLS
