/*
 * Limits repeated log lines through a mutex-guarded map that holds, per site and error, when one
 * was last logged.
 */
#include "stashd/refusal_log.h"

namespace KRVD {

bool RefusalLog::Due(const char* site, const boost::system::error_code& cause,
                     std::uint64_t& untold, Clock::time_point now) {
    // The category's address keeps equal values of different categories apart.
    const Key key{site, {&cause.category(), cause.value()}};
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = causes_.find(key);
    if (it == causes_.end()) {
        untold = 0;
        causes_.emplace(key, Last{now, 0});
        return true;
    }
    Last& last = it->second;
    // Timed from the last logged line: refusals at 0, 0.4, 0.8 and 1.0 s log the first and last,
    // the last with untold 2.
    if (now - last.logged < std::chrono::seconds(1)) {
        ++last.untold;
        return false;
    }
    untold = last.untold;
    last = Last{now, 0};
    return true;
}

std::string RefusalLog::Untold(std::uint64_t untold) {
    if (untold == 0) return {};
    return " (" + std::to_string(untold) + " more like it not logged)";
}

RefusalLog& Refusals() {
    static RefusalLog log;
    return log;
}

}  // namespace KRVD
