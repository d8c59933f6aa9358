#pragma once
// The rate an H.264 stream's own timing gives (the VUI timing of its sequence parameter
// set). It comes before the fragments' durations as it comes before the playlist's rate
// and the timestamps for a transport stream: a phone's clip, timed at 30 and slowed to
// 29.97 with jitter, keeps the grid it was encoded for, whatever its first fragment's
// durations are; and a track clock that holds no whole frame (29.97 at 600 or 1000 units
// a second) keeps the stream's rate, its frame a fraction of a unit.
#include <cstdint>
#include <vector>

#include "importer/hls/stream_manager.h"

namespace HLS {

// What the timing of `parameter_sets` (Annex B, the SPS first) says.
struct StreamTiming {
    bool present = false;  // the VUI holds timing
    // Frames a second as the timing gives them: time_scale / (2 x num_units_in_tick).
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;
    // The supported rate it stands for, when it does.
    bool supported = false;
    FrameGrid rate;
};
StreamTiming TimingOfStream(const std::vector<std::uint8_t>& parameter_sets);

}  // namespace HLS
