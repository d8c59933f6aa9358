#include "importer/hls/picture_grid.h"

#include <algorithm>
#include <numeric>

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

PictureGrid::PictureGrid(std::int64_t origin, std::uint64_t units, std::uint64_t per)
    : origin_(origin) {
    if (units == 0 || per == 0 || units >= (1ull << 40) || per >= (1ull << 40)) return;
    const std::uint64_t common = std::gcd(units, per);
    units_ = units / common;
    per_ = per / common;
}

__int128 PictureGrid::Scaled(std::int64_t time) const {
    return (static_cast<__int128>(time) - origin_) * static_cast<__int128>(per_);
}

std::int64_t PictureGrid::NearestFrame(std::int64_t time) const {
    const auto d = static_cast<__int128>(units_);
    return FloorDiv(2 * Scaled(time) + d, 2 * d);
}

std::int64_t PictureGrid::TimeOf(std::int64_t index) const {
    const __int128 scaled = static_cast<__int128>(index) * units_;
    const auto per = static_cast<__int128>(per_);
    return static_cast<std::int64_t>(origin_ + FloorDiv(2 * scaled + per, 2 * per));
}

std::int64_t PictureGrid::ScaledTimeOf(std::int64_t index, std::uint64_t timescale,
                                       std::uint64_t scale) const {
    // index x units / per units of a clock of `timescale`, in `scale` units.
    const __int128 numerator = static_cast<__int128>(index) * units_ * static_cast<__int128>(scale);
    return FloorDiv(numerator, static_cast<__int128>(per_) * timescale);
}

std::int64_t PictureGrid::FirstAfterMiddle(std::int64_t earlier, std::int64_t time) const {
    // Frame i is nearer `time` when 2 x i x units > (earlier + time - 2 x origin) x per.
    const __int128 sum = Scaled(earlier) + Scaled(time);
    return FloorDiv(sum, 2 * static_cast<__int128>(units_)) + 1;
}

std::int64_t PictureGrid::LastBeforeMiddle(std::int64_t time, std::int64_t later) const {
    const __int128 sum = Scaled(time) + Scaled(later);
    return FloorDiv(sum, 2 * static_cast<__int128>(units_));
}

std::int64_t PictureGrid::FirstInReach(std::int64_t time) const {
    // 4 x |i x units - (time - origin) x per| <= 3 x units.
    const __int128 d = units_;
    return CeilDiv(4 * Scaled(time) - 3 * d, 4 * d);
}

std::int64_t PictureGrid::LastInReach(std::int64_t time) const {
    const __int128 d = units_;
    return FloorDiv(4 * Scaled(time) + 3 * d, 4 * d);
}

PictureGrid::Placement PictureGrid::Place(const std::vector<std::int64_t>& times,
                                          const Before* before) const {
    Placement out;
    if (before) out.before_last = before->shown.last;
    if (!Valid()) return out;
    const std::size_t count = times.size();
    // A picture before that lies a frame or more after the run's first (time going
    // back) is no neighbour: the run's frames only follow its frames. Less than a frame
    // after it (copies joined a hair early) it is: it keeps no frame nearer a later
    // picture of the run.
    const bool neighbour =
        before && (count == 0 || before->time <= times.front() ||
                   Scaled(before->time) - Scaled(times.front()) < static_cast<__int128>(units_));
    // The first picture later than each one (none: count), for its last frame.
    std::vector<std::size_t> later(count, count);
    for (std::size_t k = count; k-- > 0;)
        later[k] = k + 1 < count && times[k + 1] > times[k] ? k + 1
                   : k + 1 < count                          ? later[k + 1]
                                                            : count;
    if (neighbour && !before->given) {
        std::size_t next = 0;
        while (next < count && times[next] <= before->time) ++next;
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
            have_last = true;
            shown_last = shown.last;
        }
        out.shown.push_back(shown);
        have_earlier = true;
        earlier = time;
    }
    std::vector<Lost> holes = Holes(out.shown, before ? &out.before_last : nullptr);
    Mend(out.shown, holes);
    for (const Lost& hole : holes) {
        if (hole.mended) continue;
        if (out.first_lost < 0) out.first_lost = hole.first;
        out.lost += hole.last - hole.first + 1;
    }
    return out;
}

std::vector<PictureGrid::Lost> PictureGrid::Holes(const std::vector<Shown>& shown,
                                                  const std::int64_t* before_last) {
    std::vector<Lost> holes;
    bool have_last = before_last != nullptr;
    std::int64_t last = before_last ? *before_last : 0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        if (shown[k].None()) continue;
        if (have_last && shown[k].first > last + 1)
            holes.push_back({last + 1, shown[k].first - 1, k});
        have_last = true;
        last = shown[k].last;
    }
    return holes;
}

void PictureGrid::Mend(std::vector<Shown>& shown, std::vector<Lost>& holes) {
    // A lost frame between pictures a frame apart next (in order of time) to a picture
    // shown on no frame: no picture is missing, times were rounded a frame off their
    // place (an encoder that rounds them to its frame rate, ffmpeg's fragmented-MP4
    // writer). The pictures between the two take one frame each again. Each lost frame and
    // each picture on none is paired at most once, the earlier ones first.
    struct Event {
        std::size_t at;  // a picture on none: its place; a hole: the place after it
        Lost* hole;      // null for a picture on none
    };
    std::vector<Event> events;
    for (std::size_t k = 0, h = 0; k <= shown.size(); ++k) {
        for (; h < holes.size() && holes[h].after == k; ++h) events.push_back({k, &holes[h]});
        if (k < shown.size() && shown[k].None()) events.push_back({k, nullptr});
    }
    const auto single = [&shown](std::size_t k, std::int64_t at) {
        return shown[k].first == at && shown[k].last == at;
    };
    for (std::size_t e = 0; e + 1 < events.size(); ++e) {
        const Event& a = events[e];
        const Event& b = events[e + 1];
        if ((a.hole == nullptr) == (b.hole == nullptr)) continue;
        const Lost& hole = a.hole ? *a.hole : *b.hole;
        if (hole.first != hole.last) continue;
        const std::int64_t frame = hole.first;
        bool whole = true;
        if (a.hole) {
            // The hole, then pictures each on the next frame, then the one on none.
            const std::size_t between = b.at - a.at;
            whole = between <= kMendReach;
            for (std::size_t n = 0; whole && n < between; ++n)
                whole = single(a.at + n, frame + 1 + std::int64_t(n));
            if (!whole) continue;
            for (std::size_t n = 0; n <= between; ++n)
                shown[a.at + n] = {frame + std::int64_t(n), frame + std::int64_t(n)};
            a.hole->mended = true;
        } else {
            // The one on none, then pictures each on the next frame, then the hole.
            const std::size_t between = b.at - a.at - 1;
            whole = between <= kMendReach;
            for (std::size_t n = 0; whole && n < between; ++n)
                whole = single(b.at - 1 - n, frame - 1 - std::int64_t(n));
            if (!whole) continue;
            for (std::size_t n = 0; n <= between; ++n)
                shown[b.at - 1 - n] = {frame - std::int64_t(n), frame - std::int64_t(n)};
            b.hole->mended = true;
        }
        ++e;  // both taken
    }
}

}  // namespace HLS
