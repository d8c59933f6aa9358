#include "importer/hls/picture_continuity.h"

namespace DPIPEL {

void PictureContinuity::Restart(int64_t expected) {
    expected_ = expected;
    awaitingKey_ = true;
}

void PictureContinuity::Begin(int64_t first) {
    expected_ = first;
    awaitingKey_ = false;
}

PictureContinuity::Step PictureContinuity::Next(int64_t index, bool key, bool references_kept) {
    Step step;
    step.wantedFrom = expected_;
    if (expected_ >= 0 && index > expected_) {
        step.lostTo = index;
        step.lostFrom = index - expected_ > kMostLost ? index - kMostLost : expected_;
        awaitingKey_ = true;
    }
    if (key || references_kept) {
        step.afresh = key && awaitingKey_;
        awaitingKey_ = false;
    } else if (awaitingKey_) {
        step.take = false;
    }
    expected_ = index + 1;
    return step;
}

}  // namespace DPIPEL
