#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Splits a count of seconds since 1 January 1970 UTC into calendar fields, in
// UTC or in the process's local time zone (TZ). False when the count does not
// fit the calendar type; out is then left as it was.
bool UtcCalendar(std::int64_t seconds, std::tm& out);
bool LocalCalendar(std::int64_t seconds, std::tm& out);

// Local time minus UTC at that moment, in seconds (daylight saving included);
// 0 when the moment cannot be converted.
std::int64_t LocalOffsetSeconds(std::int64_t seconds);

}  // namespace platform
