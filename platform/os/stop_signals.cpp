#include "platform/os/stop_signals.h"

#include <pthread.h>

#include <ctime>

namespace platform {

bool StopSignals::Start(Handler handler) {
    if (watcher_.joinable()) return false;
    handler_ = std::move(handler);
    sigemptyset(&signals_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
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
        const int signal = sigtimedwait(&signals_, nullptr, &step);
        if (signal <= 0) continue;
        int none = 0;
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
    if (after == After::kAct) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace platform
