#include "importer/base/damaged_pictures.h"

#include <algorithm>

namespace DPIPEL {

bool DamagedPictures::Picture(const std::shared_ptr<const SampleOrigin>& origin, int64_t frame,
                              bool damaged, Report& out) {
    const bool same = origin_ && origin && (origin_ == origin || origin_->Same(*origin));
    const bool told = !same && Take(out);
    if (!same) origin_ = origin;
    if (damaged && origin_) {
        const auto at = std::lower_bound(frames_.begin(), frames_.end(), frame);
        if (at == frames_.end() || *at != frame) frames_.insert(at, frame);
    }
    return told;
}

bool DamagedPictures::Take(Report& out) {
    if (frames_.empty() || !origin_) {
        frames_.clear();
        return false;
    }
    out = Report{};
    out.origin = origin_;
    origin_->DamageReport(frames_, out.p1, out.p2);
    frames_.clear();
    return true;
}

}  // namespace DPIPEL
