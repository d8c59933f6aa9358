#pragma once

#include <chrono>
#include <map>
#include <utility>

// One stop request can reach a program split into a watch and a worker more than once: a
// signal sent to the process group (Ctrl-C on the terminal, kill -- -PGID, a hang-up)
// reaches the worker itself and is passed on by the watch too, and `timeout` sends its
// signal to its child and then to the group. Each arrival is named by its signal and its
// sender (a process id, 0 for the kernel) and by its road; the copies of one request are
// told from a new request, so that the program says a second stop only for a second one.
namespace platform {

class StopCopies {
public:
    enum class Road {
        kDirect,    // sent to this process (or to its group)
        kPassedOn,  // passed on by the watch, which received it
    };
    using Clock = std::chrono::steady_clock;
    // The watch passes on copies of one request from one sender within this of each other.
    static constexpr std::chrono::milliseconds kCopyWindow{1000};

    // Whether this arrival is a new request (true) or a copy of one taken (false):
    // - it pairs with an arrival of the same signal from the same sender by the other road
    //   not yet paired (the group's copy and the watch's), however late it comes;
    // - or it was passed on, and a request of the same signal from the same sender was
    //   taken less than kCopyWindow before (`timeout` sends to its child, the watch, and
    //   then to the group: the watch passes on two where the worker got one).
    // A signal sent to this process again is a request again, however soon.
    bool IsNewRequest(int signal, int sender, Road road, Clock::time_point at);

private:
    using Key = std::pair<int, int>;  // signal, sender
    struct Seen {
        int unpaired[2] = {0, 0};  // by road
        Clock::time_point last{};  // the last request taken
        bool any = false;
    };
    std::map<Key, Seen> seen_;
};

}  // namespace platform
