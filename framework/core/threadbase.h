#pragma once

#include <chrono>
#include <cstdint>

#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "platform/os/thread.h"

namespace QXLibrary {

// The thread a worker holds.
class THREADHANDLE {
public:
    // False when a thread is already held or none could be created.
    bool Begin(platform::Thread::Entry entry, void* argument) {
        return thread_.Begin(entry, argument);
    }
    // False when no thread is held or the wait fails; else waits without
    // limit and lets the thread go.
    bool Join() { return thread_.Join(); }
    bool IsHeld() const { return thread_.IsHeld(); }
    std::uint32_t Id() const { return thread_.Id(); }

private:
    platform::Thread thread_;
};

// The four-state start/stop handshake between an owner and its worker thread,
// shared by THREADBASE and the toolkit's twin (which polls in longer steps).
//   3 idle, 0 thread started and waiting for the go, 1 running, 2 body returned.
class WorkerHandshake {
public:
    enum State : std::int32_t { kStarted = 0, kRunning = 1, kReturned = 2, kIdle = 3 };
    enum class StopOutcome { NotStarted, Joined, JoinFailed };
    using Body = std::int32_t (*)(void* owner, void* argument);

    WorkerHandshake(std::chrono::milliseconds step, Body body, void* owner);
    // Stops a worker that was started (waiting for its body to return).
    ~WorkerHandshake();
    WorkerHandshake(const WorkerHandshake&) = delete;
    WorkerHandshake& operator=(const WorkerHandshake&) = delete;

    // False unless idle, or when no thread could be begun (state unchanged).
    bool Start(void* argument);
    // Waits for the body to return, releases the thread and joins it. Does not
    // interrupt the body: the owner makes it return first.
    StopOutcome Stop(std::int32_t* result);
    bool IsIdle() { return state_.Equals(kIdle); }
    std::int32_t State() { return state_.Value(); }
    std::uint32_t ThreadId() const { return handle_.Id(); }

private:
    static void Entry(void* self);

    CriticalSection section_;
    THREADHANDLE handle_;
    CONDITION state_;
    void* argument_ = nullptr;
    std::int32_t result_ = 0;
    Body body_;
    void* owner_;
};

// Worker-thread base of the sockets: derived classes supply Run. A derived
// object that may be destroyed while its body runs makes the body return and
// calls Stop in its own destructor; the base destructor's Stop only waits.
class THREADBASE {
public:
    THREADBASE() : handshake_(CONDITION::kStep, &CallRun, this) {}
    virtual ~THREADBASE() = default;
    THREADBASE(const THREADBASE&) = delete;
    THREADBASE& operator=(const THREADBASE&) = delete;

    virtual std::int32_t Run(void* argument) = 0;

    bool Start(void* argument) { return handshake_.Start(argument); }
    // False when no body was started or the join failed.
    bool Stop(std::int32_t* result = nullptr) {
        return handshake_.Stop(result) == WorkerHandshake::StopOutcome::Joined;
    }
    bool IsIdle() { return handshake_.IsIdle(); }
    std::int32_t State() { return handshake_.State(); }

private:
    static std::int32_t CallRun(void* owner, void* argument) {
        return static_cast<THREADBASE*>(owner)->Run(argument);
    }

    WorkerHandshake handshake_;
};

}  // namespace QXLibrary
