/*
 * Queues failure reports under one mutex and shows them under another, so a source can go on
 * adding while a slow callback runs. ShowAll takes showing_ first and holds lock_ only while it
 * removes and merges entries, then calls show with lock_ released. The callback may therefore call
 * Add but must not call ShowAll, which would wait for a mutex its own thread holds.
 */
#include "importer/front/segment_reports.h"

#include <algorithm>
#include <iterator>

namespace PRIM {

void SegmentReports::Add(HLS::StreamSegmentError* report, int32_t clipId) {
    auto held = HLS::CountedRef<HLS::StreamSegmentError>::Adopt(report);
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.emplace_back(std::move(held), clipId);
}

void SegmentReports::ShowAll(const Show& show) {
    std::lock_guard<std::mutex> showing(showing_);
    for (;;) {
        Waiting next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (waiting_.empty()) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
            while (!waiting_.empty() && SameDamage(next, waiting_.front())) {
                std::vector<std::int64_t>& frames = next.first->frames;
                const std::vector<std::int64_t>& more = waiting_.front().first->frames;
                std::vector<std::int64_t> joined;
                // set_union needs both lists in ascending order and gives an ascending one, so the
                // next report can be joined in turn: {3, 5} and {5, 7} become {3, 5, 7}.
                std::set_union(frames.begin(), frames.end(), more.begin(), more.end(),
                               std::back_inserter(joined));
                frames = std::move(joined);
                waiting_.pop_front();
            }
        }
        show(*next.first, next.second);
    }
}

bool SegmentReports::SameDamage(const Waiting& report, const Waiting& next) {
    const HLS::StreamSegmentError& a = *report.first;
    const HLS::StreamSegmentError& b = *next.first;
    return report.second == next.second && a.result == HLS::kPicturesDamaged &&
           b.result == HLS::kPicturesDamaged && a.kind == b.kind && a.index == b.index &&
           a.start == b.start && a.detail == b.detail;
}

}  // namespace PRIM
