#pragma once

#include <cstdint>

// Wall-clock time as seconds (or any fraction of a second) since 1 January 1970,
// local or UTC, calendar conversions of such counts, textual dates and sleeping.

// One sampled instant. Local samples add the local offset, which each value
// computes once on first use.
struct TIMEVALUE {
    using Sampler = void (*)(TIMEVALUE&);

    std::int64_t offset = 0;        // local offset in seconds, once known
    std::uint8_t offsetKnown = 0;   // 0 until the offset has been computed
    Sampler sampler = nullptr;      // what filled the value (local or UTC)
    std::int64_t seconds = 0;       // seconds since 1970
    std::int64_t milliseconds = 0;  // 0 to 999 after normalisation

    // Fills the value with the current local or UTC time.
    void SampleLocal();
    void SampleUtc();
    // Takes another value (or a number of milliseconds) away and normalises.
    void Subtract(const TIMEVALUE& other);
    void SubtractMilliseconds(std::int64_t n);
    // Carries milliseconds into 0..999; a negative value becomes its magnitude.
    void Normalise();
    // Local time minus UTC in seconds, computed on the first call and kept.
    std::int64_t LocalOffset();
    // seconds * units + milliseconds * units / 1000.
    std::int64_t TimeInUnits(std::int64_t unitsPerSecond) const;
};

std::int64_t TimeNowLocalSeconds();
std::int64_t TimeNowLocal(std::int64_t unitsPerSecond);
std::int64_t TimeNowUtcSeconds();
std::int64_t TimeNowUtc(std::int64_t unitsPerSecond);
// Local seconds elapsed since the module's start value was taken.
std::int64_t TimeSinceStartSeconds();
// The local offset of the module's start value.
std::int64_t LocalOffsetSeconds();
// Sleeps n milliseconds; 0 returns at once.
void SleepMilliseconds(std::uint32_t n);

// Calendar fields (month and day 1-based) of a seconds count since 1970.
// False for a negative count or a year beyond the 32-bit range.
bool SecondsToDateTime(std::int64_t seconds, unsigned* year, unsigned* month, unsigned* day,
                       unsigned* hour, unsigned* minute, unsigned* second);
// Seconds since 1970 of calendar fields; false when a field is out of range
// (year before 1970, month 1..12, day within the month, 23:59:59 at most).
bool DateTimeToSeconds(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, std::int64_t* seconds);
// Parses "05-Mar-2025@09:07:03", "2025-03-05@9:7", "March-5-25", "2025-Mar-05" and
// the like into seconds since 1970; false for any other form.
bool ParseDateTime(const char16_t* text, std::int64_t* seconds);

// "Jan" to "Dec" for month 1 to 12, "???" otherwise.
const char* MonthAbbreviation(unsigned month);
// "January" to "December" for month 1 to 12, "???" otherwise.
const char* MonthName(unsigned month);
