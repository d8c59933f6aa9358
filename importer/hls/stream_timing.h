#pragma once
// The frame an H.264 stream's own timing gives (the VUI timing of its sequence parameter
// set), in units of a fragmented-MP4 track's timescale. It comes before the fragments'
// durations as it comes before the playlist's rate and the timestamps for a transport
// stream: a phone's clip, timed at 30 and slowed to 29.97 with jitter, keeps the grid it
// was encoded for, whatever its first fragment's durations are.
#include <cstdint>
#include <vector>

namespace HLS {

// From `parameter_sets` (Annex B, the SPS first): false when they hold no timing, a rate
// the decoders are not timed by, or one whose frame is no whole number of `timescale`
// units (the fragments' durations then stand).
bool FrameOfStreamTiming(const std::vector<std::uint8_t>& parameter_sets, std::uint64_t timescale,
                         std::uint64_t& frame);

}  // namespace HLS
