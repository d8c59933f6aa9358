/*
 * Checks the clock, calendar and date-parsing functions, for the most part against the system's
 * date command as an independent reference. Table rows go through the tested function and through
 * date, and both answers must agree. Tests that depend on the local zone change TZ through a guard
 * that restores it, since the zone is shared by the whole process. Tests on the running clock
 * place a value between two samples or allow for one second passing between calls, because exact
 * equality would fail at random. The TIMEVALUE tests set the fields directly and follow the
 * carrying between seconds and milliseconds.
 */
#include "framework/core/time_functions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "testing/support/test_support.h"

namespace {

// A command's standard output without its line ends.
std::string OutputOf(const std::string& command) {
    std::string output = kelix_test::CommandOutput(command);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// Restores the process's TZ when a test changes it.
class TzGuard {
public:
    TzGuard() {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        // Copied into a string, because a later setenv may invalidate the pointer from getenv.
        if (hadTz_) oldTz_ = old;
    }
    ~TzGuard() {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Set(const char* tz) {
        setenv("TZ", tz, 1);
        // The C library may go on using the old zone until tzset reads the variable again.
        tzset();
    }

private:
    // Keeps an unset TZ apart from an empty one: unset means the system's default zone, empty
    // means UTC.
    bool hadTz_ = false;
    std::string oldTz_;
};

struct Instant {
    std::int64_t seconds;
    // The same text is compared with date's output and read back with sscanf, so its zero padding
    // and single spaces matter.
    const char* text;  // as date -u prints it with "%Y %m %d %H %M %S"
};

// The rows sit around leap days and year ends. 2000 has a February 29, but 2100 has none: its
// February 28 and March 1 are 4107542400 - 4107456000 = 86400 seconds apart, a single day.
// 2147483647 is the last second that a signed 32-bit count can hold.
const Instant kInstants[] = {
    {0, "1970 01 01 00 00 00"},          {86399, "1970 01 01 23 59 59"},
    {951782400, "2000 02 29 00 00 00"},  {951868799, "2000 02 29 23 59 59"},
    {978307199, "2000 12 31 23 59 59"},  {1741165623, "2025 03 05 09 07 03"},
    {2147483647, "2038 01 19 03 14 07"}, {4107542400, "2100 03 01 00 00 00"},
    {4107456000, "2100 02 28 00 00 00"}, {253402300799, "9999 12 31 23 59 59"},
};

std::string FormatFields(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u %02u %02u %02u %02u %02u", y, mo, d, h, mi, s);
    return text;
}

TEST(TimeFunctions, SecondsToDateTimeAgreesWithDate) {
    for (const Instant& instant : kInstants) {
        const std::string expected =
            OutputOf("date -u -d @" + std::to_string(instant.seconds) + " '+%Y %m %d %H %M %S'");
        // The table is compared with date first, so that a wrong row or an unusual date command is
        // not taken for an error of the tested function.
        ASSERT_EQ(expected, instant.text) << "date disagrees with the table at " << instant.seconds;
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        ASSERT_TRUE(SecondsToDateTime(instant.seconds, &y, &mo, &d, &h, &mi, &s));
        EXPECT_EQ(FormatFields(y, mo, d, h, mi, s), expected) << instant.seconds;
    }
}

TEST(TimeFunctions, DateTimeToSecondsAgreesWithDate) {
    for (const Instant& instant : kInstants) {
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        ASSERT_EQ(std::sscanf(instant.text, "%u %u %u %u %u %u", &y, &mo, &d, &h, &mi, &s), 6);
        char dateText[64];
        std::snprintf(dateText, sizeof dateText, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi,
                      s);
        const std::string fromDate = OutputOf(std::string("date -u -d '") + dateText + "' +%s");
        std::int64_t seconds = -1;
        ASSERT_TRUE(DateTimeToSeconds(y, mo, d, h, mi, s, &seconds)) << dateText;
        // Compared as text, so an empty answer from date fails the check, where converting it to a
        // number would throw.
        EXPECT_EQ(std::to_string(seconds), fromDate) << dateText;
    }
}

TEST(TimeFunctions, SecondsToDateTimeRefusesNegativeCounts) {
    unsigned y, mo, d, h, mi, s;
    EXPECT_FALSE(SecondsToDateTime(-1, &y, &mo, &d, &h, &mi, &s));
}

TEST(TimeFunctions, DateTimeToSecondsRefusesOutOfRangeFields) {
    // 2100 is divisible by 100 but not by 400, so it has no February 29, while 2000 has one.
    // Second 60 is refused, which leaves no way to give a leap second. The last moment of 1969 is
    // a valid date, but it would be -1 seconds and is refused as well.
    struct Case {
        unsigned y, mo, d, h, mi, s;
        bool ok;
    };
    const Case cases[] = {
        {2023, 2, 29, 0, 0, 0, false},   {2024, 2, 29, 0, 0, 0, true},
        {2100, 2, 29, 0, 0, 0, false},   {2000, 2, 29, 0, 0, 0, true},
        {2025, 13, 1, 0, 0, 0, false},   {2025, 0, 1, 0, 0, 0, false},
        {2025, 1, 0, 0, 0, 0, false},    {2025, 4, 31, 0, 0, 0, false},
        {2025, 1, 1, 24, 0, 0, false},   {2025, 1, 1, 23, 60, 0, false},
        {2025, 1, 1, 23, 59, 60, false}, {1969, 12, 31, 23, 59, 59, false},
        {1970, 1, 1, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        std::int64_t seconds = 0;
        EXPECT_EQ(DateTimeToSeconds(c.y, c.mo, c.d, c.h, c.mi, c.s, &seconds), c.ok)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
}

TEST(TimeFunctions, ParseDateTimeForms) {
    // A month in digits is accepted only after a four-digit year; 05-03-2025, where day and month
    // could be confused, is refused. Month names are English, short or full, in upper or lower
    // case. A two-digit year may stand only at the end: 70 and 99 fall in the 1900s, 69 and 25 in
    // the 2000s. After the @, minutes are required, seconds may be left out, and the hour has at
    // most two digits.
    struct Case {
        const char16_t* text;
        bool ok;
        const char* dateArgument;  // what date -d reads for the same instant
    };
    const Case cases[] = {
        {u"05-Mar-2025@09:07:03", true, "2025-03-05 09:07:03"},
        {u"2025-03-05@9:7", true, "2025-03-05 09:07:00"},
        {u"March-5-25", true, "2025-03-05 00:00:00"},
        {u"2025-Mar-05", true, "2025-03-05 00:00:00"},
        {u"2025-march-5", true, "2025-03-05 00:00:00"},
        {u"5-DECEMBER-99@23:59:59", true, "1999-12-05 23:59:59"},
        {u"feb-29-2000@1:2:3", true, "2000-02-29 01:02:03"},
        {u"1-Jan-70", true, "1970-01-01 00:00:00"},
        {u"1-Jan-69", true, "2069-01-01 00:00:00"},
        {u"2025/03/05", false, nullptr},
        {u"05-03-2025", false, nullptr},
        {u"2025-03-05@9", false, nullptr},
        {u"2025-03-05@9:", false, nullptr},
        {u"2025-03-05@123:00", false, nullptr},
        {u"2025-03-05-01", false, nullptr},
        {u"2025-Mrz-05", false, nullptr},
        {u"2023-02-29", false, nullptr},
        {u"25-03-05", false, nullptr},
        {u"Mar-5-2025x", false, nullptr},
        {u"", false, nullptr},
        {u"2025-\u00e9-05", false, nullptr},
    };
    for (const Case& c : cases) {
        std::int64_t seconds = -1;
        const bool ok = ParseDateTime(c.text, &seconds);
        EXPECT_EQ(ok, c.ok) << std::string(c.text,
                                           c.text + std::char_traits<char16_t>::length(c.text));
        // Refused rows have a null dateArgument, which must not be appended to a string, so date
        // is asked only when the row expects success and got it.
        if (ok && c.ok) {
            const std::string expected =
                OutputOf(std::string("date -u -d '") + c.dateArgument + "' +%s");
            EXPECT_EQ(std::to_string(seconds), expected) << c.dateArgument;
        }
    }
    std::int64_t seconds = 0;
    EXPECT_FALSE(ParseDateTime(nullptr, &seconds));
}

TEST(TimeFunctions, UtcNowAgreesWithDate) {
    const std::int64_t before = TimeNowUtcSeconds();
    // date runs between the two samples, so its second must lie between theirs.
    const std::int64_t fromDate = std::stoll(OutputOf("date -u +%s"));
    const std::int64_t after = TimeNowUtcSeconds();
    EXPECT_LE(before, fromDate);
    EXPECT_LE(fromDate, after);
    const std::int64_t ms = TimeNowUtc(1000);
    EXPECT_GE(ms / 1000, after);
}

// Turns date's sign and hhmm form into seconds: "+0530" gives 5 * 3600 + 30 * 60 = 19800.
std::int64_t OffsetFromDate(const char* tz) {
    const std::string text = OutputOf(std::string("TZ='") + tz + "' date +%z");
    EXPECT_EQ(text.size(), 5u) << text;
    // The ASSERT macros work only in functions returning void, so a plain return keeps substr away
    // from text that is too short.
    if (text.size() != 5) return 0;
    const std::int64_t hours = std::stoll(text.substr(1, 2));
    const std::int64_t minutes = std::stoll(text.substr(3, 2));
    const std::int64_t magnitude = hours * 3600 + minutes * 60;
    return text[0] == '-' ? -magnitude : magnitude;
}

TEST(TimeFunctions, LocalOffsetAgreesWithDateUnderTwoZones) {
    TzGuard guard;
    // The sign in a POSIX TZ value is reversed: "IST-5:30" lies east of Greenwich, 5:30 ahead of
    // UTC, and "XST+7:45" lies behind it. The odd minutes would expose an offset rounded to whole
    // hours.
    const char* zones[] = {"IST-5:30", "XST+7:45"};
    for (const char* zone : zones) {
        guard.Set(zone);
        TIMEVALUE value;
        const std::int64_t offset = value.LocalOffset();
        EXPECT_EQ(offset, OffsetFromDate(zone)) << zone;
        EXPECT_EQ(value.offsetKnown, 1);
        // Local seconds are UTC seconds plus that offset.
        TIMEVALUE utc;
        utc.SampleUtc();
        TIMEVALUE local;
        local.SampleLocal();
        const std::int64_t difference = local.seconds - utc.seconds - offset;
        // The local sample is taken second, so a new second may begin between the two, which gives
        // 1.
        EXPECT_TRUE(difference == 0 || difference == 1) << zone;
    }
    // Fixed numbers check OffsetFromDate itself, which the loop above used as its reference.
    EXPECT_EQ(OffsetFromDate("IST-5:30"), 19800);
    EXPECT_EQ(OffsetFromDate("XST+7:45"), -27900);
}

TEST(TimeFunctions, NowInUnitsIsTheZonesTimeScaled) {
    TzGuard guard;
    guard.Set("IST-5:30");
    struct Case {
        std::int64_t units;
        bool local;
    } cases[] = {{1, true}, {1000, true}, {10000000, true}, {1, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const std::int64_t before = TimeNowUtcSeconds();
        const std::int64_t now = c.local ? TimeNowLocal(c.units) : TimeNowUtc(c.units);
        const std::int64_t after = TimeNowUtcSeconds();
        // Whole seconds of the scaled value, back in UTC.
        const std::int64_t seconds = now / c.units - (c.local ? 19800 : 0);
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
    }
    const std::int64_t local = TimeNowLocalSeconds();
    const std::int64_t difference = local - TimeNowUtcSeconds();
    // Here the local time is read first, so a second that begins in between makes the difference
    // smaller, 19799, and not larger.
    EXPECT_TRUE(difference == 19800 || difference == 19799) << difference;
}

TEST(TimeFunctions, LocalOffsetIsKeptAfterFirstUse) {
    TzGuard guard;
    guard.Set("IST-5:30");
    TIMEVALUE value;
    EXPECT_EQ(value.LocalOffset(), 19800);
    guard.Set("UTC0");
    // The object keeps its first answer although the process is now on UTC; only a new object
    // looks the offset up again.
    EXPECT_EQ(value.LocalOffset(), 19800);
    TIMEVALUE fresh;
    EXPECT_EQ(fresh.LocalOffset(), 0);
}

TEST(TimeFunctions, NormaliseCarriesAndBorrows) {
    // The expected fields are the size of the total in milliseconds, split again: 5 s and -1500 ms
    // make 3500, so 3 s and 500 ms, and -2 s and 500 ms make -1500, so 1 s and 500 ms. The sign is
    // lost.
    struct Case {
        std::int64_t seconds, ms, expectSeconds, expectMs;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 1500, 2, 500},
        {5, -1, 4, 999},
        {5, -1000, 4, 0},
        {5, -2000, 3, 0},
        {5, -1500, 3, 500},
        {0, 999, 0, 999},
        {2, 3000, 5, 0},
        // Negative values become their magnitude as a whole.
        {-2, 500, 1, 500},
        {-3, 0, 3, 0},
        {0, -250, 0, 250},
        {-1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        TIMEVALUE value;
        value.seconds = c.seconds;
        value.milliseconds = c.ms;
        value.Normalise();
        EXPECT_EQ(value.seconds, c.expectSeconds) << c.seconds << " s " << c.ms << " ms";
        EXPECT_EQ(value.milliseconds, c.expectMs) << c.seconds << " s " << c.ms << " ms";
    }
}

TEST(TimeFunctions, SubtractGivesTheDistance) {
    TIMEVALUE later;
    later.seconds = 100;
    later.milliseconds = 200;
    TIMEVALUE earlier;
    earlier.seconds = 98;
    earlier.milliseconds = 700;
    TIMEVALUE forward = later;
    // 100.200 - 98.700 is 2 s and -500 ms field by field, which becomes 1 s and 500 ms. The
    // backward case gives the same, so the result does not tell which time was later.
    forward.Subtract(earlier);
    EXPECT_EQ(forward.seconds, 1);
    EXPECT_EQ(forward.milliseconds, 500);
    TIMEVALUE backward = earlier;
    backward.Subtract(later);
    EXPECT_EQ(backward.seconds, 1);
    EXPECT_EQ(backward.milliseconds, 500);
    TIMEVALUE value = later;
    value.SubtractMilliseconds(1300);
    EXPECT_EQ(value.seconds, 98);
    EXPECT_EQ(value.milliseconds, 900);
    // 98 * 1000 + 900 = 98900; with 10000000 units to the second the 900 ms count as 9000000
    // units.
    EXPECT_EQ(value.TimeInUnits(1000), 98900);
    EXPECT_EQ(value.TimeInUnits(10000000), 989000000);
}

TEST(TimeFunctions, SamplersAreRecorded) {
    TIMEVALUE value;
    value.SampleUtc();
    ASSERT_NE(value.sampler, nullptr);
    const auto utcSampler = value.sampler;
    value.SampleLocal();
    // The value remembers which clock filled it last, so the two kinds of sample must leave
    // different samplers.
    EXPECT_NE(value.sampler, utcSampler);
    EXPECT_GE(value.milliseconds, 0);
    EXPECT_LT(value.milliseconds, 1000);
}

TEST(TimeFunctions, ModuleStartValue) {
    EXPECT_GE(TimeSinceStartSeconds(), 0);
    const std::int64_t utc = TimeNowUtcSeconds();
    const std::int64_t local = TimeNowLocalSeconds();
    const std::int64_t difference = local - utc - LocalOffsetSeconds();
    EXPECT_TRUE(difference == 0 || difference == 1) << difference;
}

TEST(TimeFunctions, SleepLastsAtLeastTheGivenTime) {
    // The steady clock is not moved by changes to the system time. There is no upper limit, as a
    // busy machine may sleep longer.
    const auto start = std::chrono::steady_clock::now();
    SleepMilliseconds(0);
    SleepMilliseconds(20);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 20);
}

TEST(TimeFunctions, MonthNames) {
    EXPECT_STREQ(MonthAbbreviation(1), "Jan");
    EXPECT_STREQ(MonthAbbreviation(12), "Dec");
    EXPECT_STREQ(MonthName(9), "September");
    // Months count from 1, so 0 is out of range and gives a placeholder text.
    EXPECT_STREQ(MonthAbbreviation(0), "???");
}

}  // namespace
