/*
 * Builds the stamp left to right in the caller's buffer, each piece starting where the last ended;
 * no terminating zero is written, so only the returned length marks the end.
 */
#include "stashd/server/log_time_stamp.h"

#include <cstdint>

namespace KRVD::logging {

namespace {

// Writes `value` as `digits` decimal digits, zero-padded; returns the end.
char* Digits(char* at, std::uint64_t value, int digits) {
    // Filled from the last place back because % 10 yields the lowest digit first: 7 in two digits
    // becomes "07". Digits beyond the width are dropped.
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

}  // namespace

std::size_t FormatTimeStamp(const boost::posix_time::ptime& time, char (&out)[kTimeStampRoom]) {
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (time.is_special()) return 0;
    const auto date = time.date().year_month_day();
    const auto clock = time.time_of_day();
    // The library writes the year as a plain number and the hours with at least two digits.
    if (date.year > 9999 || clock.hours() > 99) return 0;
    char* at = Digits(out, date.year, 4);
    *at++ = '-';
    // Months count from 1, the table from 0: December, 12, reads entry 11.
    for (int i = 0; i < 3; ++i) *at++ = kMonths[date.month.as_number() - 1][i];
    *at++ = '-';
    at = Digits(at, date.day, 2);
    *at++ = ' ';
    at = Digits(at, static_cast<std::uint64_t>(clock.hours()), 2);
    *at++ = ':';
    at = Digits(at, static_cast<std::uint64_t>(clock.minutes()), 2);
    *at++ = ':';
    at = Digits(at, static_cast<std::uint64_t>(clock.seconds()), 2);
    // The fraction is a count of ticks, so its leading zeros matter: at six digits, 1500 ticks
    // must read ".001500".
    if (const auto fraction = clock.fractional_seconds(); fraction != 0) {
        *at++ = '.';
        at = Digits(at, static_cast<std::uint64_t>(fraction),
                    boost::posix_time::time_duration::num_fractional_digits());
    }
    return static_cast<std::size_t>(at - out);
}

}  // namespace KRVD::logging
