/*
 * Builds the text clause by clause from the findings that are set, turning each ratio into a
 * decimal rate with integer arithmetic. A missing source is either left out or said to give no
 * rate.
 */
#include "importer/hls/rate_findings.h"

#include <cstdio>

namespace HLS {

// The product is widened to 128 bits so that numerator * 1000 cannot overflow. 30000 / 1001 comes
// to 29970 thousandths and reads "29.97 fps".
std::string RateText(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) return "no rate";
    // Thousandths, rounded.
    const auto thousandths = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(numerator) * 1000 + denominator / 2) / denominator);
    std::string text = std::to_string(thousandths / 1000);
    std::uint64_t fraction = thousandths % 1000;
    if (fraction != 0) {
        char digits[8];
        // Padding to three digits keeps 48 thousandths as .048 instead of .48.
        std::snprintf(digits, sizeof digits, "%03llu", static_cast<unsigned long long>(fraction));
        std::string f = digits;
        while (!f.empty() && f.back() == '0') f.pop_back();
        text += "." + f;
    }
    return text + " fps";
}

std::string RateFindings::Text() const {
    std::string text = "No usable frame rate: ";
    if (clock != 0) text += "the samples' clock runs at " + std::to_string(clock) + " units a second, ";
    text += timing ? "the video's own timing (VUI) gives " +
                         RateText(timing_numerator, timing_denominator)
                   : std::string("the video's own timing (VUI) gives no rate");
    // One frame lasts default_duration units, so the clock is the numerator: 90000 over 3750 gives
    // 24 fps.
    if (default_duration != 0 && clock != 0) {
        text += ", the fragments' default duration of " + std::to_string(default_duration) +
                " units gives " + RateText(clock, default_duration);
        if (default_overridden) text += " (the runs' own durations differ from it)";
    }
    if (declared > 0.0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.3f", declared);
        text += std::string(", the playlist's FRAME-RATE is ") + rate;
    } else {
        text += ", the playlist gives no FRAME-RATE";
    }
    if (count != 0 && units != 0 && clock != 0) {
        // The frames last units / clock seconds: 300 frames in 900000 units of a 90000 clock give
        // 30 fps.
        text += " and the samples' timestamps give " + RateText(clock * count, units) + " (" +
                std::to_string(count) + " frames in " + std::to_string(units) + " units)";
    } else {
        text += " and the samples' timestamps give no rate";
    }
    text +=
        ". Only 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 fps are read: video timed at one of "
        "them, or a master playlist whose variant gives one as its FRAME-RATE, opens";
    return text;
}

}  // namespace HLS
