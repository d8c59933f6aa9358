#pragma once
// What a video rendition gives for its frame rate, each source of it as found, for the
// refusal of one that gives none the decoders are timed by: the text names the clock, the
// rate each source gives and what would open it.
#include <cstdint>
#include <string>

namespace HLS {

struct RateFindings {
    // The clock the samples are timed by, units a second (a track's timescale, 90000 for
    // a transport stream); 0 when not known.
    std::uint64_t clock = 0;
    // The stream's own timing (VUI): frames a second as numerator / denominator.
    bool timing = false;
    std::uint64_t timing_numerator = 0;
    std::uint64_t timing_denominator = 0;
    // The playlist's FRAME-RATE as written, 0 for none.
    double declared = 0.0;
    // The fragments' default sample duration (units), 0 for none, and whether the runs'
    // own durations differ from it.
    std::uint64_t default_duration = 0;
    bool default_overridden = false;
    // The samples' timestamps (a fragment's durations): `units` over `count` frames.
    std::uint64_t units = 0;
    std::uint64_t count = 0;

    // "No usable frame rate: ..." naming each.
    std::string Text() const;
};

// A rate of numerator / denominator frames a second as told: "12 fps", "29.97 fps",
// "12.048 fps" (to thousandths, trailing zeros dropped).
std::string RateText(std::uint64_t numerator, std::uint64_t denominator);

}  // namespace HLS
