#include "importer/hls/picture_continuity.h"

namespace DPIPEL {

void PictureContinuity::Restart(int64_t expected) {
    expected_ = expected;
    awaitingKey_ = true;
    beforeFirstKey_ = false;
}

void PictureContinuity::Begin(int64_t first) {
    expected_ = first;
    // Nothing was read before the stream's first picture: decoding starts afresh at its
    // first key picture, whose leading pictures (an open group's) refer to none read.
    awaitingKey_ = true;
    beforeFirstKey_ = true;
}

PictureContinuity::Step PictureContinuity::Next(int64_t index, bool key, bool references_kept) {
    Step step;
    step.wantedFrom = expected_;
    if (expected_ >= 0 && index > expected_) {
        step.lostTo = index;
        step.lostFrom = index - expected_ > kMostLost ? index - kMostLost : expected_;
        awaitingKey_ = true;
    }
    // A stream taken up mid-way (a capture begun at any packet): what the pictures before
    // its first random access point refer to was never read, and the indexes no picture
    // fills before it are those of pictures decoded before the stream's first bytes.
    step.beforeFirstKey = beforeFirstKey_ && (!key || step.lostTo > step.lostFrom);
    step.firstKey = key && beforeFirstKey_;
    if (key) {
        beforeFirstKey_ = false;
    } else if (beforeFirstKey_) {
        references_kept = false;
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
