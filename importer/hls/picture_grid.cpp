#include "importer/hls/picture_grid.h"

#include <algorithm>

namespace HLS {
namespace {

std::int64_t FloorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<std::int64_t>(q);
}

std::int64_t CeilDiv(__int128 a, __int128 b) {
    return -FloorDiv(-a, b);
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

std::int64_t PictureGrid::FirstAfterMiddle(std::int64_t earlier, std::int64_t time) const {
    // Frame i is nearer `time` when 2 x (origin + i x frame) > earlier + time.
    const __int128 sum = static_cast<__int128>(earlier) + time - 2 * static_cast<__int128>(origin_);
    return FloorDiv(sum, 2 * static_cast<__int128>(frame_)) + 1;
}

std::int64_t PictureGrid::LastBeforeMiddle(std::int64_t time, std::int64_t later) const {
    const __int128 sum = static_cast<__int128>(time) + later - 2 * static_cast<__int128>(origin_);
    return FloorDiv(sum, 2 * static_cast<__int128>(frame_));
}

std::int64_t PictureGrid::FirstInReach(std::int64_t time) const {
    // 4 x |origin + i x frame - time| <= 3 x frame.
    const __int128 d = frame_;
    return CeilDiv(4 * (static_cast<__int128>(time) - origin_) - 3 * d, 4 * d);
}

std::int64_t PictureGrid::LastInReach(std::int64_t time) const {
    const __int128 d = frame_;
    return FloorDiv(4 * (static_cast<__int128>(time) - origin_) + 3 * d, 4 * d);
}

PictureGrid::Placement PictureGrid::Place(const std::vector<std::int64_t>& times,
                                          const Before* before) const {
    Placement out;
    if (before) out.before_last = before->shown.last;
    if (!Valid()) return out;
    const std::size_t count = times.size();
    // A picture before that lies after the run's first (time going back) is no
    // neighbour: the run's frames only follow its frames.
    const bool neighbour = before && (count == 0 || before->time <= times.front());
    // The first picture later than each one (none: count), for its last frame.
    std::vector<std::size_t> later(count, count);
    for (std::size_t k = count; k-- > 0;)
        later[k] = k + 1 < count && times[k + 1] > times[k] ? k + 1
                   : k + 1 < count                          ? later[k + 1]
                                                            : count;
    if (neighbour && !before->given) {
        std::size_t next = 0;
        while (next < count && times[next] == before->time) ++next;
        if (next < count)
            out.before_last =
                std::min(before->shown.last, LastBeforeMiddle(before->time, times[next]));
    }
    // The last frame shown so far (by the picture before, when given), to count the
    // frames between that none shows.
    bool have_last = before != nullptr;
    std::int64_t shown_last = out.before_last;
    bool have_earlier = neighbour;
    std::int64_t earlier = neighbour ? before->time : 0;
    out.shown.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t time = times[k];
        Shown shown;
        if (have_earlier && time == earlier) {
            // At the time of the one before it: the earlier takes every frame near both.
            shown.first = have_last ? shown_last + 1 : NearestFrame(time);
            shown.last = shown.first - 1;
            out.shown.push_back(shown);
            continue;
        }
        shown.first = have_earlier ? std::max(FirstInReach(time), FirstAfterMiddle(earlier, time))
                                   : NearestFrame(time);
        if (have_last) shown.first = std::max(shown.first, shown_last + 1);
        shown.last = LastInReach(time);
        if (later[k] < count)
            shown.last = std::min(shown.last, LastBeforeMiddle(time, times[later[k]]));
        if (!shown.None()) {
            if (have_last && shown.first > shown_last + 1) {
                if (out.first_lost < 0) out.first_lost = shown_last + 1;
                out.lost += shown.first - shown_last - 1;
            }
            have_last = true;
            shown_last = shown.last;
        }
        out.shown.push_back(shown);
        have_earlier = true;
        earlier = time;
    }
    return out;
}

}  // namespace HLS
