/*
 * Reads the wall clock as whole seconds and renders such a count as UTC text with English month
 * names, whatever the locale.
 */
#include "stashd/server_clock.h"

#include <chrono>
#include <cstdio>

namespace KRVD {

SecondsClock SystemClock() {
    return [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    };
}

std::string FormatUtc(std::int64_t seconds) {
    const std::chrono::sys_seconds tp{std::chrono::seconds(seconds)};
    // Flooring, not truncating, keeps times before 1970 right: -1 falls on day -1 with 23:59:59
    // left over, giving 1969-Dec-31 23:59:59. Likewise 90061 is one day plus 01:01:01, so
    // 1970-Jan-02 01:01:01.
    const auto days = std::chrono::floor<std::chrono::days>(tp);
    const std::chrono::year_month_day ymd(days);
    const std::chrono::hh_mm_ss hms(tp - days);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%s-%02u %02ld:%02ld:%02ld",
                  static_cast<int>(ymd.year()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return text;
}

}  // namespace KRVD
