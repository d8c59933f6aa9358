#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "contract/sample_record.h"
#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"

// The hand-over point between a producing and a consuming thread: the first
// queue carries filled records to the consumer, the second carries empty ones
// back. Waiting pops poll in 50 ms steps under a common wait limit (0 = none);
// Interrupt and Stop wake every waiter, Restart makes the pair usable again.
template <typename T>
class IKelixSampleQueuePairGeneric : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixSampleQueuePairGeneric() = default;

    virtual T* PopFirst() = 0;
    // Null when stopped or interrupted and empty, or when the wait limit ran out.
    virtual T* PopFirstWait() = 0;
    virtual void PushFirst(T* record) = 0;
    virtual T* PopSecond() = 0;
    virtual T* PopSecondWait() = 0;
    virtual void PushSecond(T* record) = 0;
    // Both queues stopped, stop state 0.
    virtual void Interrupt() = 0;
    // Both queues running and not timed out, stop state 0; records stay queued.
    virtual void Restart() = 0;
    // Both queues stopped, stop state 1.
    virtual void Stop() = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsTimedOut() = 0;
    virtual bool IsStopped() = 0;
    virtual void SetWaitLimit(std::uint64_t milliseconds) = 0;
    virtual void ClearTimeout() = 0;
};

template <typename T, typename I>
class SAMPLEQUEUEPAIRGENERIC : public I, public QXLibrary::QXLOGX, public QXLibrary::USECOUNT {
    static_assert(std::is_base_of_v<QXLibrary::QUEUENODE, T>,
                  "records start with their queue link");

public:
    SAMPLEQUEUEPAIRGENERIC() = default;
    ~SAMPLEQUEUEPAIRGENERIC() override = default;

    T* PopFirst() override { return Record(first_.Pop()); }
    T* PopFirstWait() override { return Record(first_.PopWait()); }
    void PushFirst(T* record) override { first_.Push(record); }
    T* PopSecond() override { return Record(second_.Pop()); }
    T* PopSecondWait() override { return Record(second_.PopWait()); }
    void PushSecond(T* record) override { second_.Push(record); }

    void Interrupt() override { StopQueues(0); }
    void Stop() override { StopQueues(1); }
    void Restart() override {
        QXLibrary::CriticalSectionGuard hold(lock_);
        first_.ResetFlags();
        second_.ResetFlags();
        stopState_.Set(0);
    }
    bool IsRunning() override { return first_.IsRunning() && second_.IsRunning(); }
    bool IsTimedOut() override { return first_.IsTimedOut() || second_.IsTimedOut(); }
    bool IsStopped() override { return stopState_.Equals(1); }
    void SetWaitLimit(std::uint64_t milliseconds) override {
        first_.SetWaitLimit(milliseconds);
        second_.SetWaitLimit(milliseconds);
    }
    void ClearTimeout() override {
        first_.ResetTimeout();
        second_.ResetTimeout();
    }

private:
    static T* Record(QXLibrary::QUEUENODE* node) { return static_cast<T*>(node); }

    void StopQueues(std::int32_t stopState) {
        QXLibrary::CriticalSectionGuard hold(lock_);
        first_.StopWaiting();
        second_.StopWaiting();
        stopState_.Set(stopState);
    }

    QXLibrary::CriticalSection lock_;
    QXLibrary::CONDITION first_{QXLibrary::CONDITION::Form::Queue};
    QXLibrary::CONDITION second_{QXLibrary::CONDITION::Form::Queue};
    QXLibrary::CONDITION stopState_{QXLibrary::CONDITION::Form::Flag};
};

using IKelixSampleQueuePair = IKelixSampleQueuePairGeneric<KELIX::SAMPLE>;
using IKelixTypedSampleQueuePair = IKelixSampleQueuePairGeneric<KELIX::TYPEDSAMPLE>;

class SAMPLEQUEUEPAIR : public SAMPLEQUEUEPAIRGENERIC<KELIX::SAMPLE, IKelixSampleQueuePair> {
public:
    // A new pair with a count of 0 (the caller takes the first reference); null
    // when it cannot be allocated.
    static SAMPLEQUEUEPAIR* Create() { return new (std::nothrow) SAMPLEQUEUEPAIR(); }
};

class TYPEDSAMPLEQUEUEPAIR
    : public SAMPLEQUEUEPAIRGENERIC<KELIX::TYPEDSAMPLE, IKelixTypedSampleQueuePair> {
public:
    static TYPEDSAMPLEQUEUEPAIR* Create() { return new (std::nothrow) TYPEDSAMPLEQUEUEPAIR(); }
};
