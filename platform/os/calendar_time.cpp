/*
 * Converts seconds since 1970 into calendar fields. Both public conversions go through Split,
 * which narrows the count and runs the C library function it is handed; the local offset is read
 * from the fields of a local conversion.
 */
#include "platform/os/calendar_time.h"

#include <limits>

namespace platform {

namespace {

bool ToTimeT(std::int64_t seconds, std::time_t& out) {
    // Only a narrower time_t needs the range test; there the cast would otherwise change the
    // moment.
    if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
        if (seconds < std::numeric_limits<std::time_t>::min() ||
            seconds > std::numeric_limits<std::time_t>::max())
            return false;
    }
    out = static_cast<std::time_t>(seconds);
    return true;
}

}  // namespace

namespace {

bool Split(std::int64_t seconds, std::tm& out, std::tm* (*convert)(const std::time_t*, std::tm*)) {
    std::time_t t = 0;
    // Converted into a local first, so out stays untouched on failure.
    std::tm parts{};
    if (!ToTimeT(seconds, t) || convert(&t, &parts) == nullptr) return false;
    out = parts;
    return true;
}

}  // namespace

bool UtcCalendar(std::int64_t seconds, std::tm& out) {
    return Split(seconds, out, &gmtime_r);
}

bool LocalCalendar(std::int64_t seconds, std::tm& out) {
    return Split(seconds, out, &localtime_r);
}

std::int64_t LocalOffsetSeconds(std::int64_t seconds) {
    std::tm local{};
    if (!LocalCalendar(seconds, local)) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace platform
