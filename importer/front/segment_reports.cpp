#include "importer/front/segment_reports.h"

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
        }
        show(*next.first, next.second);
    }
}

}  // namespace PRIM
