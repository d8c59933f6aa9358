#include "platform/os/stop_copies.h"

namespace platform {

namespace {
// Unpaired arrivals kept by road: a signal of the same kind merged in the kernel leaves
// its pair's partner unpaired for good; a few stay, not an unbounded count.
constexpr int kMostUnpaired = 8;
}  // namespace

bool StopCopies::IsNewRequest(int signal, int sender, Road road, Clock::time_point at) {
    Seen& seen = seen_[{signal, sender}];
    const int self = road == Road::kDirect ? 0 : 1;
    const int other = 1 - self;
    if (seen.unpaired[other] > 0) {
        --seen.unpaired[other];
        return false;
    }
    if (seen.unpaired[self] < kMostUnpaired) ++seen.unpaired[self];
    // Only the watch's road brings a sender's signal twice (it sent to the watch, then to
    // the group): a signal sent to this process again is a request again.
    if (road == Road::kPassedOn && seen.any && at - seen.last < kCopyWindow) return false;
    seen.any = true;
    seen.last = at;
    return true;
}

}  // namespace platform
