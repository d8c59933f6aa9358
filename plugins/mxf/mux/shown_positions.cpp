/*
 * Finds holes and repeats among picture positions that arrive out of order, by tracking the
 * unbroken run from 0.
 */
#include "plugins/mxf/mux/shown_positions.h"

namespace MXFMux {

ShownPositions::Fault ShownPositions::Note(int64_t position) {
    if (position < 0) {
        if (leading_.insert(position).second) return Fault::kNone;
        first_ = last_ = position;
        return Fault::kTwice;
    }
    if (position < complete_ || !ahead_.insert(position).second) {
        first_ = last_ = position;
        return Fault::kTwice;
    }
    // For 0, 3, 1, 2, position 3 waits until 2 arrives; then complete_ becomes 4.
    while (!ahead_.empty() && *ahead_.begin() == complete_) {
        ahead_.erase(ahead_.begin());
        ++complete_;
    }
    return ahead_.size() > kMostHeldBack ? Missing() : Fault::kNone;
}

ShownPositions::Fault ShownPositions::End() {
    return ahead_.empty() ? Fault::kNone : Missing();
}

ShownPositions::Fault ShownPositions::Missing() {
    // Needs ahead_ non-empty: complete_ 5 with 8 waiting gives 5 to 7.
    first_ = complete_;
    last_ = *ahead_.begin() - 1;
    return Fault::kMissing;
}

}  // namespace MXFMux
