#include "importer/hls/fragment_rate.h"

#include <algorithm>
#include <vector>

namespace HLS {

std::uint64_t CommonDuration(Mp4SampleCursor walk) {
    std::vector<std::uint64_t> durations;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
        if (walk.Duration() != 0) durations.push_back(walk.Duration());
    if (durations.empty()) return 0;
    std::sort(durations.begin(), durations.end());
    std::uint64_t best = durations[0];
    std::size_t best_run = 0;
    for (std::size_t i = 0; i < durations.size();) {
        std::size_t j = i;
        while (j < durations.size() && durations[j] == durations[i]) ++j;
        if (j - i > best_run) {
            best_run = j - i;
            best = durations[i];
        }
        i = j;
    }
    return best;
}

bool RunsKeepDefault(Mp4SampleCursor walk) {
    if (!walk.HasDefaultDuration() || walk.DefaultDuration() == 0) return false;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
        if (walk.Duration() != walk.DefaultDuration()) return false;
    return true;
}

DurationSum SumOfDurations(Mp4SampleCursor walk) {
    DurationSum sum;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next()) {
        if (walk.Duration() == 0) continue;
        ++sum.count;
        sum.units += walk.Duration();
    }
    return sum;
}

bool RateOfDurations(const Mp4SampleCursor& walk, std::uint64_t timescale, FrameGrid& rate) {
    static constexpr FrameGrid kSupported[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                               {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    if (timescale == 0 || timescale > (1ull << 40)) return false;
    const DurationSum sum = SumOfDurations(walk);
    if (sum.count >= 2 && sum.units < (1ull << 62)) {
        // |units - count x timescale x den / num| in units, times num: within one unit.
        bool found = false;
        unsigned __int128 best = 0;
        for (const FrameGrid& g : kSupported) {
            const auto total = static_cast<__int128>(sum.units) * g.numerator;
            const auto frames = static_cast<__int128>(sum.count) * timescale * g.denominator;
            const auto off = static_cast<unsigned __int128>(total > frames ? total - frames
                                                                            : frames - total);
            // Compared in units: off / num against best's.
            if (off > g.numerator) continue;
            const unsigned __int128 scaled = off * 1000000000ull / g.numerator;
            if (!found || scaled < best) {
                found = true;
                best = scaled;
                rate = g;
            }
        }
        if (found) return true;
    }
    // Durations that differ from picture to picture (a capture's jitter) give the rate
    // most of them keep; one that is no supported rate gives none.
    const std::uint64_t common = CommonDuration(walk);
    return common != 0 && FrameGridFromRate(timescale, common, rate);
}

bool PictureRate(const Mp4SampleCursor& first, std::uint64_t timescale, const FrameGrid* declared,
                 FrameGrid& rate) {
    if (timescale == 0) return false;
    if (RunsKeepDefault(first) && FrameGridFromRate(timescale, first.DefaultDuration(), rate))
        return true;
    if (declared && declared->numerator != 0 && declared->denominator != 0) {
        rate = *declared;
        return true;
    }
    if (RateOfDurations(first, timescale, rate)) return true;
    // Runs whose durations give no rate (pictures off the grid, each timed by its own
    // decode time) leave the default its say.
    return first.HasDefaultDuration() &&
           FrameGridFromRate(timescale, first.DefaultDuration(), rate);
}

}  // namespace HLS
