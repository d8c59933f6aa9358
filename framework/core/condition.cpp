/*
 * Lets threads wait on one shared value or on a linked queue of nodes, both guarded by the same
 * monitor. The form chosen at construction decides the starting state: a given value, a counter
 * with high and low marks, or the members' defaults. Methods hold the monitor while they touch the
 * state, and those that change what a waiter tests pulse it. Only the queue's waiting pop heeds
 * the stop flag and the wait limit.
 */
#include "framework/core/condition.h"

namespace QXLibrary {

using platform::MonitorHold;

CONDITION::CONDITION(Form form, std::int32_t initial, std::chrono::milliseconds step)
    : monitor_(step), form_(form) {
    switch (form) {
        case Form::State:
            value_ = initial;
            break;
        case Form::Flag:
        case Form::Queue:
            break;
        case Form::Counter:
            ResetMarks();
            break;
    }
}

void CONDITION::Set(std::int32_t value) {
    MonitorHold hold(monitor_);
    value_ = Stored(value);
    Pulse();
}

void CONDITION::WaitThenSet(std::int32_t expected, std::int32_t value) {
    MonitorHold hold(monitor_);
    monitor_.WaitUntil([&] { return value_ == Stored(expected); });
    value_ = Stored(value);
    Pulse();
}

void CONDITION::WaitFor(std::int32_t value) {
    MonitorHold hold(monitor_);
    monitor_.WaitUntil([&] { return value_ == Stored(value); });
}

// The value is tested before the clock, so a limit of 0 still succeeds when the value is already
// zero. Time spent getting the monitor counts towards the limit.
bool CONDITION::WaitUntilZeroWithin(std::chrono::milliseconds limit) {
    const auto begin = std::chrono::steady_clock::now();
    MonitorHold hold(monitor_);
    while (value_ != Stored(0)) {
        if (std::chrono::steady_clock::now() - begin >= limit) return false;
        monitor_.WaitStep();
    }
    return true;
}

void CONDITION::WaitWhile(std::int32_t value) {
    MonitorHold hold(monitor_);
    monitor_.WaitUntil([&] { return value_ != Stored(value); });
}

bool CONDITION::Equals(std::int32_t value) {
    MonitorHold hold(monitor_);
    return value_ == Stored(value);
}

void CONDITION::WaitAndClear() {
    MonitorHold hold(monitor_);
    monitor_.WaitUntil([&] { return value_ != 0; });
    value_ = 0;
}

std::int32_t CONDITION::Value() {
    MonitorHold hold(monitor_);
    return value_;
}

std::int32_t CONDITION::Add(std::int32_t n) {
    MonitorHold hold(monitor_);
    value_ += n;
    // The first Add after a reset sets both marks: from a base of 0, Add(3) gives 3 and 3, so the
    // low mark does not stay at the base.
    if (value_ > highMark_ || resetFlag_) {
        highMark_ = value_;
        if (resetFlag_) {
            lowMark_ = value_;
            resetFlag_ = false;
        }
    }
    Pulse();
    return value_;
}

std::int32_t CONDITION::Decrement() {
    MonitorHold hold(monitor_);
    value_ -= 1;
    if (value_ < lowMark_ || resetFlag_) {
        lowMark_ = value_;
        resetFlag_ = false;
    }
    Pulse();
    return value_;
}

void CONDITION::ResetMarks() {
    MonitorHold hold(monitor_);
    value_ = base_;
    highMark_ = base_;
    lowMark_ = base_;
    resetFlag_ = true;
    Pulse();
}

std::int32_t CONDITION::HighMark() {
    MonitorHold hold(monitor_);
    return highMark_;
}

std::int32_t CONDITION::LowMark() {
    MonitorHold hold(monitor_);
    return lowMark_;
}

// The queue links the caller's own node and copies nothing, so the node must stay alive and out of
// other queues until it is popped. tail_ holds the address of the link to fill next, head_ itself
// when empty, so an empty queue needs no special case.
void CONDITION::Push(QUEUENODE* node) {
    if (node == nullptr) return;
    MonitorHold hold(monitor_);
    node->next = nullptr;
    *tail_ = node;
    tail_ = &node->next;
    Pulse();
}

QUEUENODE* CONDITION::Pop() {
    MonitorHold hold(monitor_);
    QUEUENODE* node = head_;
    if (node != nullptr) {
        head_ = node->next;
        // Otherwise tail_ would still point into the node just handed out, and the next Push would
        // write there and be lost to the queue.
        if (head_ == nullptr) tail_ = &head_;
    }
    return node;
}

QUEUENODE* CONDITION::PopWait() {
    MonitorHold hold(monitor_);
    waited_ = 0;
    const auto step = static_cast<std::uint64_t>(monitor_.Step().count());
    for (;;) {
        // Nodes are looked for before the stop flag and the limit, so whatever is queued can still
        // be drained after StopWaiting.
        if (QUEUENODE* node = head_) {
            head_ = node->next;
            if (head_ == nullptr) tail_ = &head_;
            return node;
        }
        if (stopped_ || (waitLimit_ != 0 && waited_ >= waitLimit_)) {
            if (!stopped_) timedOut_ = true;
            return nullptr;
        }
        monitor_.WaitStep();
        // Each wait counts as a full step, even if a pulse ended it early. With a step of 10 and a
        // limit of 25, the pop gives up after three waits, at 30.
        waited_ += step;
    }
}

void CONDITION::SetWaitLimit(std::uint64_t milliseconds) {
    MonitorHold hold(monitor_);
    timedOut_ = false;
    waitLimit_ = milliseconds;
    waited_ = 0;
}

void CONDITION::ResetTimeout() {
    MonitorHold hold(monitor_);
    timedOut_ = false;
    waited_ = 0;
}

void CONDITION::ResetFlags() {
    MonitorHold hold(monitor_);
    timedOut_ = false;
    stopped_ = false;
    waited_ = 0;
}

void CONDITION::StopWaiting() {
    MonitorHold hold(monitor_);
    // With a node queued, PopWait returns it without waiting, so only an empty queue needs the
    // pulse.
    if (head_ == nullptr) Pulse();
    stopped_ = true;
}

bool CONDITION::IsRunning() {
    MonitorHold hold(monitor_);
    return !stopped_;
}

bool CONDITION::IsTimedOut() {
    MonitorHold hold(monitor_);
    return timedOut_;
}

std::uint64_t CONDITION::WaitedMilliseconds() {
    MonitorHold hold(monitor_);
    return waited_;
}

}  // namespace QXLibrary
