#pragma once

#include <chrono>
#include <cstdint>

#include "platform/os/sync.h"

namespace QXLibrary {

// A record handed through a queue-form CONDITION: callers' records start with
// this next pointer (derive from it).
struct QUEUENODE {
    QUEUENODE* next = nullptr;
};

// A mutex, a pulsed manual-reset event and a value behind them. Every wait
// re-tests the value after each pulse or polling step (50 ms here), so a pulse
// that nobody waited for delays a waiter by at most one step. The form chosen
// at construction decides which operations make sense:
//   state   - a 32-bit value (THREADBASE's handshake, drain and transfer states)
//   flag    - one byte used as a wake-up mark
//   counter - a value with high and low marks (claim counters)
//   queue   - a singly linked FIFO of QUEUENODE records with a wait limit
class CONDITION {
public:
    enum class Form { State, Flag, Counter, Queue };
    static constexpr std::chrono::milliseconds kStep{50};

    explicit CONDITION(std::int32_t state = 0) : CONDITION(Form::State, state, kStep) {}
    explicit CONDITION(Form form, std::int32_t initial = 0) : CONDITION(form, initial, kStep) {}
    // The same primitive with another polling step (the toolkit's twin).
    CONDITION(Form form, std::int32_t initial, std::chrono::milliseconds step);
    virtual ~CONDITION() = default;
    CONDITION(const CONDITION&) = delete;
    CONDITION& operator=(const CONDITION&) = delete;

    // Primitives: WaitStep gives the mutex up, waits for a pulse or one step,
    // and returns with the mutex held again.
    void Lock() { monitor_.Lock(); }
    void Unlock() { monitor_.Unlock(); }
    void Pulse() { monitor_.Pulse(); }
    void WaitStep() { monitor_.WaitStep(); }
    std::chrono::milliseconds Step() const { return monitor_.Step(); }

    // State and flag forms.
    void Set(std::int32_t value);
    void WaitThenSet(std::int32_t expected, std::int32_t value);
    void WaitFor(std::int32_t value);
    void Clear() { Set(0); }
    bool IsClear() { return Equals(0); }
    void WaitForOne() { WaitFor(1); }
    void WaitWhile(std::int32_t value);
    bool Equals(std::int32_t value);
    // Flag form: waits until the flag is set and consumes it without a pulse.
    void WaitAndClear();
    std::int32_t Value();

    // Counter form.
    std::int32_t Add(std::int32_t n);
    std::int32_t Decrement();
    void ResetMarks();
    void WaitUntilZero() { WaitFor(0); }
    // As WaitUntilZero, but gives up after the limit: false when the counter
    // was still above zero then.
    bool WaitUntilZeroWithin(std::chrono::milliseconds limit);
    std::int32_t HighMark();
    std::int32_t LowMark();

    // Queue form. Push ignores a null node.
    void Push(QUEUENODE* node);
    QUEUENODE* Pop();
    // Takes the head, waiting for one; null when stopped or when the waited
    // time reached the limit (which sets the timed-out flag). The waited time
    // counts steps: a pulse ends a step early but the step still counts fully.
    QUEUENODE* PopWait();
    // Queue upkeep.
    void SetWaitLimit(std::uint64_t milliseconds);  // also clears timed-out and waited
    void ResetTimeout();                            // timed-out flag and waited time
    void ResetFlags();                              // both flags and waited time
    void StopWaiting();                             // wakes an empty queue's waiters
    bool IsRunning();
    bool IsTimedOut();
    std::uint64_t WaitedMilliseconds();

private:
    std::int32_t Stored(std::int32_t value) const {
        return form_ == Form::Flag ? static_cast<std::uint8_t>(value) : value;
    }

    platform::PulseMonitor monitor_;
    Form form_;
    // State, flag (low byte) and counter value.
    std::int32_t value_ = 0;
    // Counter form.
    std::int32_t base_ = 0;
    bool resetFlag_ = false;
    std::int32_t highMark_ = 0;
    std::int32_t lowMark_ = 0;
    // Queue form.
    std::uint64_t waitLimit_ = 0;
    std::uint64_t waited_ = 0;
    QUEUENODE* head_ = nullptr;
    QUEUENODE** tail_ = &head_;
    bool timedOut_ = false;
    bool stopped_ = false;
};

}  // namespace QXLibrary
