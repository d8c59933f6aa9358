/*
 * Takes the stop signals on one thread through sigtimedwait instead of handlers. Start blocks them
 * in the calling thread and then starts Watch, which sorts each arrival by sender and road, drops
 * copies and calls the handler. Stop ends that loop, drains what is still pending and may restore
 * the mask Start saved.
 */
#include "platform/os/stop_signals.h"

#include <pthread.h>

#include <ctime>

#include "platform/os/worker_process.h"

namespace platform {

sigset_t TakenStopSignals() {
    sigset_t taken;
    sigemptyset(&taken);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested first; a signal
        // whose query fails stays in the set.
        if (::sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&taken, signal);
    }
    return taken;
}

bool StopSignals::Start(Handler handler) {
    if (watcher_.joinable()) return false;
    handler_ = std::move(handler);
    signals_ = TakenStopSignals();
    // Blocking comes before the thread starts, since a new thread inherits its creator's mask.
    if (pthread_sigmask(SIG_BLOCK, &signals_, &previous_) != 0) return false;
    finishing_ = false;
    try {
        watcher_ = std::thread([this] { Watch(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        return false;
    }
    return true;
}

void StopSignals::Watch() {
    // In steps, so that Stop ends the watch without a signal of its own.
    const timespec step{0, 100 * 1000 * 1000};
    while (!finishing_) {
        siginfo_t info{};
        const int signal = sigtimedwait(&signals_, &info, &step);
        // A timeout or interruption gives -1, which leads back to the finishing_ test.
        if (signal <= 0) continue;
        int sender = 0;
        StopCopies::Road road = StopCopies::Road::kDirect;
        if (PassedOnByTheWatch(info, sender))
            road = StopCopies::Road::kPassedOn;
        else
            sender = SignalSender(info.si_code, info.si_pid);
        if (!copies_.IsNewRequest(signal, sender, road, StopCopies::Clock::now())) continue;
        int none = 0;
        // Only the first signal replaces the 0; later ones just raise count_.
        received_.compare_exchange_strong(none, signal);
        ++count_;
        if (handler_) handler_(signal, count_);
    }
}

void StopSignals::Stop(After after) {
    if (!watcher_.joinable()) return;
    finishing_ = true;
    watcher_.join();
    // Still blocked here: what is pending is taken, not delivered.
    const timespec none{0, 0};
    while (sigtimedwait(&signals_, nullptr, &none) > 0) {
    }
    // The mask belongs to a thread, so this restores it only if Stop runs on the thread that
    // called Start.
    if (after == After::kAct) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace platform
