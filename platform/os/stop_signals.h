#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

// Stop requests to a console program: Ctrl-C (SIGINT), SIGTERM and SIGHUP,
// taken on a thread of their own so that the program can end its work
// cleanly (its outputs let go, their lock files removed) instead of dying
// in the middle of it.
namespace platform {

class StopSignals {
public:
    // Called on the watching thread with the first signal's number.
    using Handler = std::function<void(int signal)>;

    StopSignals() = default;
    ~StopSignals() { Stop(); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks the signals in the calling thread, and so in every thread it
    // starts afterwards, and watches them: the first calls the handler; a
    // second one ends the process as the signal would have (the user
    // insists). Call before any other thread starts. false when the watch
    // could not start (the signals then act as before).
    bool Start(Handler handler);
    // Ends the watch and unblocks the signals again; a signal that came in
    // after the first then acts as it would have. The handler is not called
    // after Stop returns.
    void Stop();
    // The first signal received, 0 while none.
    int Received() const { return received_; }

private:
    void Watch();

    Handler handler_;
    std::thread watcher_;
    std::atomic<bool> finishing_{false};
    std::atomic<int> received_{0};
    sigset_t signals_{};
    sigset_t previous_{};
};

}  // namespace platform
