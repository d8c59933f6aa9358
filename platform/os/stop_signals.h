#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/os/stop_copies.h"

// Stop requests to a console program: Ctrl-C (SIGINT), SIGTERM and SIGHUP,
// taken on a thread of their own so that the program can end its work
// cleanly (its outputs let go, their lock files removed, earlier files put
// back) instead of dying in the middle of it. A repeated request does not
// end the program either: dying half-way through that clean-up would leave
// exactly what it is there to remove (SIGKILL still ends it at once).
// A signal the program was started with ignored (nohup ignores SIGHUP) stays
// ignored: it is no stop request.
namespace platform {

// The stop signals this process takes: SIGINT, SIGTERM and SIGHUP, less those whose
// disposition is to be ignored (nothing here changes them, so that is how the process was
// started). A blocked signal is queued even where it is ignored: only these are blocked.
sigset_t TakenStopSignals();

class StopSignals {
public:
    // Called on the watching thread with each signal's number and how many
    // requests have come in so far (1 for the first). In a worker process a
    // request sent to the process group reaches it twice, itself and passed on
    // by its watch: that is one request (see StopCopies).
    using Handler = std::function<void(int signal, int count)>;

    StopSignals() = default;
    ~StopSignals() { Stop(); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks the signals (TakenStopSignals) in the calling thread, and so in
    // every thread it starts afterwards, and watches them: each request calls
    // the handler. Call
    // before any other thread starts. false when the watch could not start
    // (the signals then act as before).
    bool Start(Handler handler);
    // What becomes of the signals once the watch has ended.
    enum class After {
        kAct,       // unblocked: one that comes in later acts as it would have
        kStayHeld,  // kept blocked in the calling thread: ignored until the program ends
    };
    // Ends the watch. Those that came in before are taken without a call
    // (the program has ended its work: a late one must not turn its outcome
    // into a death by signal). A program that is about to end keeps them
    // held, so that its exit status stays its work's. The handler is not
    // called after Stop returns.
    void Stop(After after = After::kAct);
    // The first signal received, 0 while none.
    int Received() const { return received_; }

private:
    void Watch();

    Handler handler_;
    std::thread watcher_;
    std::atomic<bool> finishing_{false};
    std::atomic<int> received_{0};
    int count_ = 0;  // on the watching thread
    StopCopies copies_;  // on the watching thread
    sigset_t signals_{};
    sigset_t previous_{};
};

}  // namespace platform
