/*
 * Runs a body on a worker thread in step with its owner, through one shared state value. Start
 * takes it from started to running, the body's return takes it to returned, and Stop takes it back
 * to idle. Each side waits for the other's state before setting its own.
 */
#include "framework/core/threadbase.h"

namespace QXLibrary {

WorkerHandshake::WorkerHandshake(std::chrono::milliseconds step, Body body, void* owner)
    : state_(CONDITION::Form::State, kIdle, step), body_(body), owner_(owner) {}

WorkerHandshake::~WorkerHandshake() {
    if (!state_.Equals(kIdle)) Stop(nullptr);
}

bool WorkerHandshake::Start(void* argument) {
    CriticalSectionGuard guard(section_);
    std::int32_t state = state_.Value();
    if (state != kIdle && state != kStarted) return false;
    // The argument is in place before the thread can reach the body.
    argument_ = argument;
    if (!handle_.Begin(&WorkerHandshake::Entry, this)) return false;
    state_.WaitThenSet(kStarted, kRunning);
    return true;
}

WorkerHandshake::StopOutcome WorkerHandshake::Stop(std::int32_t* result) {
    CriticalSectionGuard guard(section_);
    std::int32_t state = state_.Value();
    if (state != kRunning && state != kReturned) return StopOutcome::NotStarted;
    state_.WaitThenSet(kReturned, kIdle);
    // The thread leaves Entry only after seeing idle, so joining before that state is set would
    // never end.
    bool joined = handle_.Join();
    if (result != nullptr) *result = result_;
    return joined ? StopOutcome::Joined : StopOutcome::JoinFailed;
}

void WorkerHandshake::Entry(void* self) {
    auto* h = static_cast<WorkerHandshake*>(self);
    h->state_.WaitThenSet(kIdle, kStarted);
    // Holds the body back until Start has seen the thread.
    h->state_.WaitFor(kRunning);
    h->result_ = h->body_(h->owner_, h->argument_);
    h->state_.WaitThenSet(kRunning, kReturned);
    h->state_.WaitFor(kIdle);
}

}  // namespace QXLibrary
