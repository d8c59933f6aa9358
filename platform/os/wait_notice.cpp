/*
 * A watcher thread sleeps on a condition variable until the bound passes or finished_ is set, then
 * asks again every 100 ms. The mutex is held while the callbacks run, so they must not call Start
 * or Finish.
 */
#include "platform/os/wait_notice.h"

namespace platform {

namespace {

// How often a changed answer is looked for once the bound has passed.
constexpr std::chrono::milliseconds kLook{100};

}  // namespace

bool WaitNotice::Start(std::chrono::milliseconds after, Waiting waiting, Say say) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (watcher_.joinable() || finished_) return false;
    waiting_ = std::move(waiting);
    say_ = std::move(say);
    try {
        watcher_ = std::thread([this, after] { Watch(after); });
    } catch (...) {
        return false;
    }
    return true;
}

void WaitNotice::Watch(std::chrono::milliseconds after) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (wake_.wait_for(hold, after, [this] { return finished_; })) return;
    std::string said;
    do {
        const std::string now = waiting_ ? waiting_() : std::string();
        // Only the last non-empty answer is remembered: "a", "", "a" is said once.
        if (!now.empty() && now != said && say_) say_(now);
        if (!now.empty()) said = now;
    } while (!wake_.wait_for(hold, kLook, [this] { return finished_; }));
}

void WaitNotice::Finish() {
    std::thread watcher;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
        // Moved out so the join runs without the mutex, which Watch needs to wake and return.
        watcher = std::move(watcher_);
    }
    wake_.notify_all();
    if (watcher.joinable()) watcher.join();
}

}  // namespace platform
