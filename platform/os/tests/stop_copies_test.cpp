// The copies of one stop request (the group's and the watch's, a sender that sends twice)
// count once, in whichever order they come; a later request of the same kind, another
// signal or another sender counts again.
#include "platform/os/stop_copies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using platform::StopCopies;
using Road = StopCopies::Road;
using namespace std::chrono_literals;

struct Arrival {
    int signal;
    // The rows for Ctrl-C on the terminal use 0, as no process sent the signal.
    int sender;
    Road road;
    std::chrono::milliseconds at;  // after the first
    bool request;                  // a new request, not a copy
};

// kDirect is a signal that reached the worker itself, kPassedOn one that came by way of the watch.
constexpr Road D = Road::kDirect;
constexpr Road P = Road::kPassedOn;

// Time alone does not decide: a copy 5000 ms late by the other road is still a copy, while two
// direct arrivals 1 ms apart are two requests. In the Ctrl-C row the passed-on arrival at 2 ms
// pairs with the direct one at 0, so the one at 1500 ms is new and the direct one at 1502 ms is
// its copy.
TEST(StopCopies, TheCopiesOfOneRequestCountOnce) {
    const struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        {"kill -INT -- -PGID: the group's copy, then the watch's",
         {{2, 700, D, 0ms, true}, {2, 700, P, 1ms, false}}},
        {"the watch's copy first", {{2, 700, P, 0ms, true}, {2, 700, D, 1ms, false}}},
        {"the watch's copy late on a loaded machine",
         {{2, 700, D, 0ms, true}, {2, 700, P, 5000ms, false}}},
        {"Ctrl-C twice on the terminal",
         {{2, 0, D, 0ms, true},
          {2, 0, P, 2ms, false},
          {2, 0, P, 1500ms, true},
          {2, 0, D, 1502ms, false}}},
        {"timeout: to its child, then to the group",
         {{15, 900, P, 0ms, true}, {15, 900, D, 1ms, false}, {15, 900, P, 2ms, false}}},
        {"two copies merged in the kernel: a later request still counts",
         {{1, 0, D, 0ms, true}, {1, 0, D, 3000ms, true}, {1, 0, P, 3001ms, false}}},
        {"to the watch alone, twice", {{15, 800, P, 0ms, true}, {15, 800, P, 2000ms, true}}},
        {"to the worker alone, twice", {{15, 800, D, 0ms, true}, {15, 800, D, 2000ms, true}}},
        {"to the worker alone, twice at once", {{2, 800, D, 0ms, true}, {2, 800, D, 1ms, true}}},
        {"timeout, the group's copy first",
         {{15, 900, D, 0ms, true}, {15, 900, P, 1ms, false}, {15, 900, P, 2ms, false}}},
        {"another signal at once", {{2, 700, D, 0ms, true}, {15, 700, D, 1ms, true}}},
        {"another sender at once", {{2, 700, D, 0ms, true}, {2, 701, D, 1ms, true}}},
    };
    // Arrival times are computed from this one instant and handed in, so the rows that span
    // seconds run without sleeping.
    const StopCopies::Clock::time_point start = StopCopies::Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so no arrival can pair with one left from the case before.
        StopCopies copies;
        int index = 0;
        for (const Arrival& a : c.arrivals) {
            EXPECT_EQ(copies.IsNewRequest(a.signal, a.sender, a.road, start + a.at), a.request)
                << "arrival " << index;
            ++index;
        }
    }
}

}  // namespace
