#pragma once

#include <chrono>
#include <map>
#include <string>

// A thread of this process held in the system by a write to a file (a disk or a share
// that stopped answering): the calls that write (write, pwrite, writev, fsync, fdatasync,
// ftruncate) to a file, seen in the same call at every look for at least a bound. What a
// program waits for is then said as that write, not as whatever waits on it (a decoder
// whose pictures go to the output that waits).
namespace platform {

class HeldWrites {
public:
    explicit HeldWrites(std::chrono::milliseconds bound) : bound_(bound) {}

    // Looks at the threads now; "a write to PATH" (or "a sync of", "a cut of") for the call
    // held longest past the bound, "" when none is. Look again and again (every tenth of a
    // second, say): a call counts as held only while each look finds it.
    std::string Look();

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds bound_;
    // Each call found at the last look ("<thread> <its syscall line>") and when it was first
    // found.
    std::map<std::string, Clock::time_point> seen_;
};

}  // namespace platform
