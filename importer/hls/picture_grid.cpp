#include "importer/hls/picture_grid.h"

namespace HLS {
namespace {

// How many frames after a lost one a picture put a frame late is looked for.
constexpr std::int64_t kLateReach = 3;

std::int64_t FloorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<std::int64_t>(q);
}

__int128 Distance(std::int64_t a, std::int64_t b) {
    const __int128 d = static_cast<__int128>(a) - b;
    return d < 0 ? -d : d;
}

}  // namespace

std::int64_t PictureGrid::NearestFrame(std::int64_t time) const {
    const auto d = static_cast<__int128>(frame_);
    return FloorDiv(2 * (static_cast<__int128>(time) - origin_) + d, 2 * d);
}

std::int64_t PictureGrid::TimeOf(std::int64_t index) const {
    return static_cast<std::int64_t>(static_cast<__int128>(origin_) +
                                     static_cast<__int128>(index) * frame_);
}

PictureGrid::Placement PictureGrid::Place(const std::vector<std::int64_t>& times,
                                          const Before* before) const {
    Placement out;
    if (before) out.before_last = before->shown.last;
    if (!Valid()) return out;
    // Within 3/4 of a frame: 4 x distance <= 3 x frame.
    const auto near = [this](__int128 distance) { return 4 * distance <= 3 * __int128(frame_); };
    bool have_previous = before != nullptr;
    std::int64_t previous_time = before ? before->time : 0;
    std::int64_t previous_last = before ? before->shown.last : 0;
    std::size_t previous_shown = 0;  // its place in out.shown plus 1; 0: the picture before
    std::int64_t last_lost = 0;  // the last frame lost so far (when lost > 0)
    for (const std::int64_t time : times) {
        std::int64_t own = NearestFrame(time);
        if (have_previous && own <= previous_last && out.lost > 0 && previous_shown > 0 &&
            previous_last - last_lost <= kLateReach) {
            // Two pictures on one frame a few frames after a lost one (a writer that put
            // pictures a frame late, onto the next one's time): the pictures since the
            // lost frame, one frame each, move back into it, so the pictures after keep
            // their own frames.
            std::size_t k = previous_shown;
            while (k > 0 && out.shown[k - 1].first > last_lost &&
                   out.shown[k - 1].first == out.shown[k - 1].last)
                --k;
            const bool whole = k == 0 ? false : out.shown[k - 1].last == last_lost - 1;
            if (whole && std::int64_t(previous_shown - k) == previous_last - last_lost) {
                for (std::size_t m = k; m < previous_shown; ++m) {
                    --out.shown[m].first;
                    --out.shown[m].last;
                }
                --out.lost;
                if (out.lost == 0) out.first_lost = -1;
                last_lost = 0;
                previous_last = out.shown[previous_shown - 1].last;
            }
        }
        if (have_previous && own <= previous_last) own = previous_last + 1;
        Shown shown{own, own};
        if (have_previous && own > previous_last + 1) {
            // The frames between: the nearer picture's when it lies within 3/4 of a
            // frame; only the frame next to each picture can (the others lie a frame
            // and a half or more from both).
            const std::int64_t first_gap = previous_last + 1;
            const std::int64_t last_gap = own - 1;
            std::int64_t from = first_gap, to = last_gap;  // still lost
            const __int128 after_previous = Distance(TimeOf(first_gap), previous_time);
            const __int128 to_next = Distance(TimeOf(first_gap), time);
            if (near(after_previous) && after_previous <= to_next) {
                previous_last = first_gap;
                ++from;
            }
            if (to >= from) {
                const __int128 before_next = Distance(TimeOf(last_gap), time);
                const __int128 from_previous = Distance(TimeOf(last_gap), previous_time);
                if (near(before_next) && before_next < from_previous) {
                    shown.first = last_gap;
                    --to;
                }
            }
            if (to >= from) {
                if (out.first_lost < 0) out.first_lost = from;
                out.lost += to - from + 1;
                last_lost = to;
            }
            if (previous_shown > 0) {
                out.shown[previous_shown - 1].last = previous_last;
            } else {
                out.before_last = previous_last;
            }
        }
        out.shown.push_back(shown);
        previous_shown = out.shown.size();
        have_previous = true;
        previous_time = time;
        previous_last = shown.last;
    }
    return out;
}

}  // namespace HLS
