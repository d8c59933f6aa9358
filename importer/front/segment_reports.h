#pragma once
// The pipelines' reports of failed segments and stalled playlists on their way to the
// user. A source hands each in on its own thread as it happens, before the end of the
// stream it may bring; they are shown in order, each once, by whichever thread comes to
// them first: the importer's own, or a host call that meets a stream's end or closes a
// clip. The host then never hears of a stream's end before the report that explains it.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "importer/hls/stream_manager.h"

namespace PRIM {

class SegmentReports {
public:
    using Show = std::function<void(const HLS::StreamSegmentError& report, int32_t clipId)>;

    SegmentReports() = default;
    SegmentReports(const SegmentReports&) = delete;
    SegmentReports& operator=(const SegmentReports&) = delete;

    // Takes the report's reference.
    void Add(HLS::StreamSegmentError* report, int32_t clipId);
    // Shows every report handed in so far and returns once each of them has been shown,
    // here or by the thread that was showing it. A decoder's reports of damaged pictures
    // (one a picture) that wait in a row for the same segment and clip are shown as one,
    // naming all their frames.
    void ShowAll(const Show& show);

private:
    using Waiting = std::pair<HLS::CountedRef<HLS::StreamSegmentError>, int32_t>;
    std::mutex showing_;  // held while reports are shown
    std::mutex lock_;     // the list
    std::deque<Waiting> waiting_;

    // Whether `next`, waiting after `report`, is a report of the same segment's damage.
    static bool SameDamage(const Waiting& report, const Waiting& next);
};

}  // namespace PRIM
