#pragma once
// Refusals that repeat are logged once a second per cause: a server out of descriptors or
// disk refuses every store alike, and a line for each would fill the log (and the disk) with
// the same text. The line that is written tells how many went untold since the last.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

namespace KRVD {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a refusal of `cause` at `site` (a fixed text naming the refusing step) is
    // to be logged now; `untold` then gets how many of them were not since the last line.
    bool Due(const char* site, const boost::system::error_code& cause, std::uint64_t& untold,
             Clock::time_point now = Clock::now());

    // Forgets the refusals logged: the next of each cause is told at once (for tests that
    // look for a line a test before them may have told).
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        causes_.clear();
    }

    // The text for `untold`: empty for none, else " (N more like it not logged)".
    static std::string Untold(std::uint64_t untold);

private:
    struct Last {
        Clock::time_point logged;
        std::uint64_t untold = 0;
    };
    using Key = std::pair<std::string, std::pair<const void*, int>>;
    std::mutex lock_;
    std::map<Key, Last> causes_;
};

// The server's.
RefusalLog& Refusals();

}  // namespace KRVD
