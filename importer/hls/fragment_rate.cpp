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

std::uint64_t PictureFrameDuration(const Mp4SampleCursor& first, std::uint64_t timescale,
                                   const FrameGrid* declared) {
    if (first.HasDefaultDuration() && first.DefaultDuration() != 0) return first.DefaultDuration();
    if (timescale == 0) return 0;
    // The frames of the grid lie on whole units of the track's clock.
    if (declared && declared->numerator != 0 && timescale <= (1ull << 40) &&
        timescale * declared->denominator % declared->numerator == 0)
        return timescale * declared->denominator / declared->numerator;
    // Durations that differ from picture to picture (a capture's jitter) give the rate
    // most of them keep; one that is no supported rate gives none.
    const std::uint64_t common = CommonDuration(first);
    FrameGrid grid;
    return common != 0 && FrameGridFromRate(timescale, common, grid) ? common : 0;
}

}  // namespace HLS
