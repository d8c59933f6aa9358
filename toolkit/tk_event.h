#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace TK {

// An auto-reset event: Set wakes one waiter (or the next one to come), which
// resets it.
class AutoResetEvent {
public:
    // Notifies under the mutex: a waiter may destroy the event as soon as it
    // returns, so Set must not touch it after the mutex is released.
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
        event_.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        event_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }
    // False when the time ran out first.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!event_.wait_for(lock, limit, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable event_;
    bool signalled_ = false;
};

// A counting semaphore (initial count 0, maximum 0x7FFFFFFF).
class Semaphore {
public:
    static constexpr int64_t kMaximum = 0x7FFFFFFF;
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit Semaphore(int64_t initial = 0) : count_(initial) {}

    // False when the count would pass the maximum (nothing is added then).
    bool Release(int64_t n = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n < 0 || count_ + n > kMaximum) return false;
        count_ += n;
        if (n == 1) {
            event_.notify_one();
        } else {
            event_.notify_all();
        }
        return true;
    }
    // Takes one count, waiting at most the given milliseconds (kInfinite
    // waits without limit); false when the time ran out.
    bool Wait(uint32_t milliseconds = kInfinite) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return count_ > 0; };
        if (milliseconds == kInfinite) {
            event_.wait(lock, ready);
        } else if (!event_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return false;
        }
        --count_;
        return true;
    }
    bool TryWait() { return Wait(0); }
    int64_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable event_;
    int64_t count_;
};

}  // namespace TK
