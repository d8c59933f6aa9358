/*
 * Checks the conversion of UTC seconds to calendar fields and the local offset against fixed
 * instants, including one before 1970 and one too large to convert. Local results depend on the
 * process-wide TZ variable, which a scoped object sets and restores.
 */
#include "platform/os/calendar_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // The C library takes up a changed TZ once tzset runs, hence the call here and after the
        // restore.
        tzset();
    }
    ~TimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was unset, which differs from TZ set to an empty string.
    std::optional<std::string> old_;
};

// 5 March 2025 09:07:03 UTC and 15 July 2025 12:00:00 UTC.
constexpr std::int64_t kMarch = 1741165623;
constexpr std::int64_t kJuly = 1752580800;

TEST(CalendarTime, UtcFields) {
    std::tm parts{};
    ASSERT_TRUE(platform::UtcCalendar(kMarch, parts));
    EXPECT_EQ(parts.tm_year + 1900, 2025);
    // tm_mon counts from 0, so March is 2.
    EXPECT_EQ(parts.tm_mon, 2);
    EXPECT_EQ(parts.tm_mday, 5);
    EXPECT_EQ(parts.tm_hour, 9);
    EXPECT_EQ(parts.tm_min, 7);
    EXPECT_EQ(parts.tm_sec, 3);
    // One second before the epoch is 31 December 1969, 23:59:59.
    ASSERT_TRUE(platform::UtcCalendar(-1, parts));
    EXPECT_EQ(parts.tm_year + 1900, 1969);
    EXPECT_EQ(parts.tm_mday, 31);
}

TEST(CalendarTime, LocalFieldsAndOffsetFollowTheZone) {
    // The rule is spelled out, so no zone database is needed: daylight time runs from March's
    // second Sunday to November's first. 5 March is still at -5 hours, turning 09:07 into 04:07.
    TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    std::tm parts{};
    ASSERT_TRUE(platform::LocalCalendar(kMarch, parts));
    EXPECT_EQ(parts.tm_hour, 4);
    EXPECT_EQ(platform::LocalOffsetSeconds(kMarch), -5 * 3600);
    EXPECT_EQ(platform::LocalOffsetSeconds(kJuly), -4 * 3600);
    TimeZone utc("UTC0");
    EXPECT_EQ(platform::LocalOffsetSeconds(kJuly), 0);
}

TEST(CalendarTime, OutOfRangeLeavesTheFieldsAlone) {
    std::tm parts{};
    // A marker that a failed conversion must leave in place.
    parts.tm_year = 77;
    // Beyond what the calendar's int year can hold.
    EXPECT_FALSE(platform::UtcCalendar(INT64_MAX, parts));
    EXPECT_FALSE(platform::LocalCalendar(INT64_MAX, parts));
    EXPECT_EQ(parts.tm_year, 77);
    EXPECT_EQ(platform::LocalOffsetSeconds(INT64_MAX), 0);
}

}  // namespace
