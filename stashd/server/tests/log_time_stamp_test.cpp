/*
 * Compares the hand-made time stamp with the text Boost itself produces, so the expected strings
 * are never spelled out here.
 */
#include "stashd/server/log_time_stamp.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <string>

namespace {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

// What the logging library's formatter wrote for the attribute before.
std::string LibraryText(const pt::ptime& time) {
    std::string text;
    boost::log::formatting_ostream stream(text);
    stream << time;
    // The stream buffers its output; without the flush the string could still be incomplete.
    stream.flush();
    return text;
}

TEST(LogTimeStamp, IsWrittenAsTheLibraryWritesIt) {
    // The times cover a fraction with leading zeros (1 microsecond), no fraction at all, midnight,
    // a leap day and the year 1400, the earliest that Boost's calendar takes.
    const pt::ptime times[] = {
        pt::ptime(gr::date(2026, 12, 14),
                  pt::hours(15) + pt::minutes(40) + pt::seconds(10) + pt::microseconds(123456)),
        pt::ptime(gr::date(2001, 1, 2), pt::hours(3) + pt::minutes(4) + pt::seconds(5)),
        pt::ptime(gr::date(1999, 9, 30),
                  pt::hours(23) + pt::minutes(59) + pt::seconds(59) + pt::microseconds(1)),
        pt::ptime(gr::date(2024, 2, 29), pt::microseconds(999999)),
        pt::ptime(gr::date(2024, 7, 1)),
        pt::ptime(gr::date(9999, 5, 31), pt::hours(12) + pt::microseconds(10)),
        pt::ptime(gr::date(1400, 1, 1), pt::seconds(1)),
    };
    for (const auto& time : times) {
        const std::string expected = LibraryText(time);
        SCOPED_TRACE(expected);
        char out[KRVD::logging::kTimeStampRoom];
        const std::size_t n = KRVD::logging::FormatTimeStamp(time, out);
        // The text is cut by the returned length, so no terminating zero is needed.
        EXPECT_EQ(std::string(out, n), expected);
    }
}

TEST(LogTimeStamp, SpecialValuesAreLeftToTheLibrary) {
    char out[KRVD::logging::kTimeStampRoom];
    // A length of 0 is how the caller learns that it must format the value another way.
    for (const auto& time :
         {pt::ptime(pt::not_a_date_time), pt::ptime(pt::pos_infin), pt::ptime(pt::neg_infin)})
        EXPECT_EQ(KRVD::logging::FormatTimeStamp(time, out), 0u);
}

}  // namespace
