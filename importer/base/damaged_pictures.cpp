/*
 * Asks the picture's origin for the two message values of one damaged frame; otherwise the
 * caller's report stays untouched.
 */
#include "importer/base/damaged_pictures.h"

#include <vector>

namespace DPIPEL {

bool DamagedPictures::Picture(const std::shared_ptr<const SampleOrigin>& origin, int64_t frame,
                              bool damaged, Report& out) {
    if (!damaged || !origin) return false;
    out = Report{};
    out.origin = origin;
    origin->DamageReport(std::vector<int64_t>{frame}, out.p1, out.p2);
    return true;
}

}  // namespace DPIPEL
