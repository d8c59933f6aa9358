#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace platform {

// A re-entrant critical section with explicit initialise and delete steps, so
// that a static instance can be constant-initialised and brought to life by its
// first user (the lock object itself is built in place by Initialise).
class RecursiveSection {
public:
    constexpr RecursiveSection() = default;
    ~RecursiveSection() { Delete(); }
    RecursiveSection(const RecursiveSection&) = delete;
    RecursiveSection& operator=(const RecursiveSection&) = delete;

    // Builds the lock; a second call on a live section changes nothing.
    void Initialise();
    // Destroys the lock; the section must not be held by anyone.
    void Delete();
    bool IsInitialised() const { return live_; }

    // Enter/Leave on a section that is not initialised do nothing.
    void Enter();
    void Leave();
    bool TryEnter();

private:
    std::recursive_mutex* Lock() {
        return std::launder(reinterpret_cast<std::recursive_mutex*>(storage_));
    }

    alignas(std::recursive_mutex) unsigned char storage_[sizeof(std::recursive_mutex)]{};
    bool live_ = false;
};

// A mutex with a manual-reset event that is only ever pulsed: Pulse wakes the
// threads waiting at that moment and leaves nothing signalled. WaitStep gives
// the mutex up and waits for a pulse in one step, for at most the monitor's
// step, and returns with the mutex held again; callers re-test their value
// after every step, so a pulse nobody waited for costs at most one step.
// The std primitives cannot fail to be created, so there is no "missing
// handle" state to report.
class PulseMonitor {
public:
    explicit PulseMonitor(std::chrono::milliseconds step) : step_(step) {}
    PulseMonitor(const PulseMonitor&) = delete;
    PulseMonitor& operator=(const PulseMonitor&) = delete;

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void Pulse() { event_.notify_all(); }
    // Caller holds the mutex.
    void WaitStep();
    std::chrono::milliseconds Step() const { return step_; }

    // Runs the common wait loop with the mutex held: step until done() holds.
    template <class Done>
    void WaitUntil(Done done) {
        while (!done()) WaitStep();
    }

private:
    std::mutex mutex_;
    std::condition_variable event_;
    std::chrono::milliseconds step_;
};

// Scoped hold of a PulseMonitor's mutex.
class MonitorHold {
public:
    explicit MonitorHold(PulseMonitor& m) : m_(m) { m_.Lock(); }
    ~MonitorHold() { m_.Unlock(); }
    MonitorHold(const MonitorHold&) = delete;
    MonitorHold& operator=(const MonitorHold&) = delete;

private:
    PulseMonitor& m_;
};

}  // namespace platform
