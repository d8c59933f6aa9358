// Refusals of one cause are told once a second, the next line counting those left untold;
// another cause, or the same cause at another step, has a second of its own.
#include "stashd/refusal_log.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

namespace {

using Clock = KRVD::RefusalLog::Clock;
using namespace std::chrono_literals;

TEST(RefusalLog, EachCauseIsToldOnceASecondWithTheCountLeftUntold) {
    KRVD::RefusalLog log;
    const auto files = make_error_code(boost::system::errc::too_many_files_open);
    const auto space = make_error_code(boost::system::errc::no_space_on_device);
    const Clock::time_point t0{};
    struct Step {
        const char* site;
        boost::system::error_code cause;
        Clock::duration at;
        bool due;
        std::uint64_t untold;  // when due
    } steps[] = {
        {"store", files, 0ms, true, 0},       {"store", files, 10ms, false, 0},
        {"store", files, 999ms, false, 0},    {"store", space, 999ms, true, 0},
        {"data file", files, 999ms, true, 0}, {"store", files, 1000ms, true, 2},
        {"store", files, 1500ms, false, 0},   {"store", files, 5000ms, true, 1},
        {"store", files, 6000ms, true, 0},
    };
    for (const Step& s : steps) {
        std::uint64_t untold = 99;
        const bool due = log.Due(s.site, s.cause, untold, t0 + s.at);
        EXPECT_EQ(due, s.due) << s.site << " at " << s.at.count();
        if (s.due) EXPECT_EQ(untold, s.untold) << s.site << " at " << s.at.count();
    }
    EXPECT_EQ(KRVD::RefusalLog::Untold(0), "");
    EXPECT_EQ(KRVD::RefusalLog::Untold(3), " (3 more like it not logged)");
}

}  // namespace
