/*
 * Turns clock readings and date texts into seconds counted from 1970-01-01, and such seconds back
 * into calendar fields. Clock readings pass through TIMEVALUE, where a local time is the system
 * time plus a cached zone offset. g_startValue is sampled while the module loads and later serves
 * the elapsed time and the offset. A date text is split by ParseDate and ParseTime, which check
 * only its form; DateTimeToSeconds then checks the ranges and does the arithmetic.
 */
#include "framework/core/time_functions.h"

#include <chrono>
#include <climits>
#include <ctime>
#include <string>
#include <thread>

#include "platform/os/calendar_time.h"

namespace {

const char* const kAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kNames[12] = {"January",   "February", "March",    "April",
                                "May",       "June",     "July",     "August",
                                "September", "October",  "November", "December"};

bool IsLeapYear(std::int64_t year) {
    // Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table and must be 1..12; DateTimeToSeconds checks that before calling.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian); the
// closed form gives what counting whole years and months gives, without the loop.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of the year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day within a year that starts on 1 March, from 0. For 1 January this is (153 * 10 + 2) / 5 +
    // 1 - 1 = 306.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 this gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Reverses DaysFromCivil with the same years starting in March. Day 0 gives era 4, yoe 369, doy
// 306 and mp 10, which is 1 January of 369 + 1600 + 1 = 1970.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365; otherwise the days late in an era would slip
    // into the following year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

void SampleSystemTime(std::int64_t* seconds, std::int64_t* milliseconds) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::int64_t s = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division rounds toward zero, so a time before 1970 needs a borrow: -1 ms becomes -1 s and
    // 999 ms.
    if (rest < 0) {
        rest += 1000;
        s -= 1;
    }
    *seconds = s;
    *milliseconds = rest;
}

void LocalSampler(TIMEVALUE& value) {
    value.SampleLocal();
}
void UtcSampler(TIMEVALUE& value) {
    value.SampleUtc();
}

// Taken while the module loads.
TIMEVALUE MakeStartValue() {
    TIMEVALUE value;
    value.SampleLocal();
    return value;
}
TIMEVALUE g_startValue = MakeStartValue();

// Text scanning for ParseDateTime: ASCII only, anything else fails the parse.
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool ParseDigits(const std::u16string& text, std::size_t minDigits, std::size_t maxDigits,
                 unsigned* value) {
    // Callers allow at most four digits, so the result stays within 9999 and cannot overflow. They
    // ask for at least one, so an empty text fails.
    if (text.size() < minDigits || text.size() > maxDigits) return false;
    unsigned result = 0;
    for (char16_t c : text) {
        if (!IsDigit(c)) return false;
        result = result * 10 + static_cast<unsigned>(c - u'0');
    }
    *value = result;
    return true;
}

bool EqualsIgnoringCase(const std::u16string& text, const char* name) {
    std::size_t i = 0;
    for (; name[i] != 0; ++i) {
        if (i >= text.size()) return false;
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        char n = name[i];
        if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
        if (c != static_cast<char16_t>(static_cast<unsigned char>(n))) return false;
    }
    // Text left over after the name is a mismatch: "March" does not equal "Mar".
    return i == text.size();
}

bool ParseMonthName(const std::u16string& text, unsigned* month) {
    for (unsigned i = 0; i < 12; ++i) {
        if (EqualsIgnoringCase(text, kAbbreviations[i]) || EqualsIgnoringCase(text, kNames[i])) {
            *month = i + 1;
            return true;
        }
    }
    return false;
}

// A four-digit year, or two digits for 1970..2069.
bool ParseShortOrLongYear(const std::u16string& text, unsigned* year) {
    unsigned value = 0;
    if (text.size() == 4 && ParseDigits(text, 4, 4, &value)) {
        *year = value;
        return true;
    }
    if (text.size() == 2 && ParseDigits(text, 2, 2, &value)) {
        *year = value < 70 ? 2000 + value : 1900 + value;
        return true;
    }
    return false;
}

// Needs exactly two hyphens. A form that fails may already have written some outputs, but the one
// that succeeds sets all three. A month given by number is accepted only with the year first, so
// 05-06-2020 fails.
bool ParseDate(const std::u16string& date, unsigned* year, unsigned* month, unsigned* day) {
    const std::size_t first = date.find(u'-');
    if (first == std::u16string::npos) return false;
    const std::size_t second = date.find(u'-', first + 1);
    if (second == std::u16string::npos || date.find(u'-', second + 1) != std::u16string::npos)
        return false;
    const std::u16string a = date.substr(0, first);
    const std::u16string b = date.substr(first + 1, second - first - 1);
    const std::u16string c = date.substr(second + 1);

    // Year first: year, month by name or number, day.
    if (ParseDigits(a, 4, 4, year) && (ParseMonthName(b, month) || ParseDigits(b, 1, 2, month)) &&
        ParseDigits(c, 1, 2, day))
        return true;
    // Day, month name, year.
    if (ParseMonthName(b, month) && ParseDigits(a, 1, 2, day) && ParseShortOrLongYear(c, year))
        return true;
    // Month name, day, year.
    if (ParseMonthName(a, month) && ParseDigits(b, 1, 2, day) && ParseShortOrLongYear(c, year))
        return true;
    return false;
}

bool ParseTime(const std::u16string& time, unsigned* hour, unsigned* minute, unsigned* second) {
    const std::size_t first = time.find(u':');
    if (first == std::u16string::npos) return false;
    // A third colon would stay in the seconds text, where ParseDigits refuses it.
    const std::size_t secondColon = time.find(u':', first + 1);
    if (!ParseDigits(time.substr(0, first), 1, 2, hour)) return false;
    if (secondColon == std::u16string::npos) {
        *second = 0;
        return ParseDigits(time.substr(first + 1), 1, 2, minute);
    }
    return ParseDigits(time.substr(first + 1, secondColon - first - 1), 1, 2, minute) &&
           ParseDigits(time.substr(secondColon + 1), 1, 2, second);
}

}  // namespace

void TIMEVALUE::SampleLocal() {
    SampleSystemTime(&seconds, &milliseconds);
    // The sampling has just overwritten seconds, so sampling the same value again does not add the
    // offset twice.
    seconds += LocalOffset();
    sampler = &LocalSampler;
}

void TIMEVALUE::SampleUtc() {
    SampleSystemTime(&seconds, &milliseconds);
    sampler = &UtcSampler;
}

void TIMEVALUE::Subtract(const TIMEVALUE& other) {
    seconds -= other.seconds;
    milliseconds -= other.milliseconds;
    // Both fields may be negative here: 1.200 minus 3.500 leaves -2 s and -300 ms, which becomes
    // 2.300.
    Normalise();
}

void TIMEVALUE::SubtractMilliseconds(std::int64_t n) {
    milliseconds -= n;
    Normalise();
}

void TIMEVALUE::Normalise() {
    // Floor division keeps the milliseconds in 0..999 also for exact
    // multiples of -1000.
    std::int64_t carry = milliseconds / 1000;
    std::int64_t rest = milliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        carry -= 1;
    }
    seconds += carry;
    milliseconds = rest;
    // A negative value (a difference taken the other way round) becomes its
    // magnitude as a whole, not just the seconds part.
    if (seconds < 0) {
        seconds = -seconds;
        // The milliseconds count upward from the negative second, so they need a borrow: -3 s with
        // 700 ms means -2.300 and becomes 2 s with 300 ms.
        if (milliseconds != 0) {
            seconds -= 1;
            milliseconds = 1000 - milliseconds;
        }
    }
}

std::int64_t TIMEVALUE::LocalOffset() {
    // The first answer is reused while offsetKnown is set, so a later change of the zone's offset
    // does not show.
    if (offsetKnown) return offset;
    offset = platform::LocalOffsetSeconds(static_cast<std::int64_t>(std::time(nullptr)));
    offsetKnown = 1;
    return offset;
}

std::int64_t TIMEVALUE::TimeInUnits(std::int64_t unitsPerSecond) const {
    // The fraction is cut, not rounded: 2 s and 345 ms at 100 units per second give 200 + 34 =
    // 234.
    return seconds * unitsPerSecond + milliseconds * unitsPerSecond / 1000;
}

std::int64_t TimeNowLocalSeconds() {
    TIMEVALUE value;
    value.SampleLocal();
    return value.seconds;
}

std::int64_t TimeNowLocal(std::int64_t unitsPerSecond) {
    TIMEVALUE value;
    value.SampleLocal();
    return value.TimeInUnits(unitsPerSecond);
}

std::int64_t TimeNowUtcSeconds() {
    TIMEVALUE value;
    value.SampleUtc();
    return value.seconds;
}

std::int64_t TimeNowUtc(std::int64_t unitsPerSecond) {
    TIMEVALUE value;
    value.SampleUtc();
    return value.TimeInUnits(unitsPerSecond);
}

std::int64_t TimeSinceStartSeconds() {
    // Compares whole seconds only, so a start at 10.900 and a call at 11.100 give 1.
    return TimeNowLocalSeconds() - g_startValue.seconds;
}

std::int64_t LocalOffsetSeconds() {
    // Filled when MakeStartValue took its local sample, so no new lookup happens here.
    return g_startValue.offset;
}

void SleepMilliseconds(std::uint32_t n) {
    if (n == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

bool SecondsToDateTime(std::int64_t seconds, unsigned* year, unsigned* month, unsigned* day,
                       unsigned* hour, unsigned* minute, unsigned* second) {
    if (seconds < 0) return false;
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, &y, &m, &d);
    // Checked before the outputs are written, so a failed call leaves them as they were.
    if (y > UINT_MAX) return false;
    *year = static_cast<unsigned>(y);
    *month = m;
    *day = d;
    *hour = static_cast<unsigned>(rest / 3600);
    *minute = static_cast<unsigned>(rest % 3600 / 60);
    *second = static_cast<unsigned>(rest % 60);
    return true;
}

bool DateTimeToSeconds(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, std::int64_t* seconds) {
    // The month is checked first because DaysInMonth uses it as an index. 29 February passes only
    // in leap years, and a second of 60 is refused.
    if (year < 1970 || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    *seconds = DaysFromCivil(year, month, day) * 86400 + static_cast<std::int64_t>(hour) * 3600 +
               static_cast<std::int64_t>(minute) * 60 + second;
    return true;
}

bool ParseDateTime(const char16_t* text, std::int64_t* seconds) {
    if (text == nullptr || seconds == nullptr) return false;
    const std::u16string copy(text);
    // Without an @ this is npos, so the whole text is the date and the time stays midnight.
    // 2-Jan-1970@01:00 gives 1 * 86400 + 3600 = 90000.
    const std::size_t at = copy.find(u'@');
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ParseDate(copy.substr(0, at), &year, &month, &day)) return false;
    if (at != std::u16string::npos && !ParseTime(copy.substr(at + 1), &hour, &minute, &second))
        return false;
    return DateTimeToSeconds(year, month, day, hour, minute, second, seconds);
}

const char* MonthAbbreviation(unsigned month) {
    // Months outside 1..12 get a placeholder text, so the result is never null.
    return month >= 1 && month <= 12 ? kAbbreviations[month - 1] : "???";
}

const char* MonthName(unsigned month) {
    return month >= 1 && month <= 12 ? kNames[month - 1] : "???";
}
