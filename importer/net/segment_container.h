#pragma once
// The time-keyed store of segments through which a thread that wants a segment and the
// HTTP worker that loads it meet: the requester marks it loading and waits here, the
// worker sets the final state here, which wakes the waiters.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "importer/net/segment.h"
#include "toolkit/tk_event.h"
#include "toolkit/tk_lock.h"

namespace HLS {

// Attached to a segment while threads wait for it.
struct WaitRecord {
    TK::AutoResetEvent event;
    std::int32_t waiters = 0;
};

// Wait records for reuse: at most kIdleLimit stay idle.
class WaitRecordPool {
public:
    static constexpr int kIdleLimit = 9;

    WaitRecordPool() = default;
    ~WaitRecordPool();
    WaitRecordPool(const WaitRecordPool&) = delete;
    WaitRecordPool& operator=(const WaitRecordPool&) = delete;

    // The most recently returned idle record, or a new one.
    WaitRecord* Take();
    void GiveBack(WaitRecord* record);

    int Idle();
    int Created();

private:
    TK::CriticalSection lock_;
    std::vector<WaitRecord*> idle_;
    int created_ = 0;
};

class SegmentContainer {
public:
    using SegmentRef = CountedRef<Segment_Impl>;

    SegmentContainer() = default;
    virtual ~SegmentContainer();
    SegmentContainer(const SegmentContainer&) = delete;
    SegmentContainer& operator=(const SegmentContainer&) = delete;

    // The container lock: recursive, guards the map and every state change.
    virtual void Lock() { lock_.Enter(); }
    virtual void Unlock() { lock_.Leave(); }

    // A new segment with one reference, held by the caller; not yet stored.
    virtual SegmentRef NewSegment();
    // Stores the segment under the time unless the time is taken; either way the segment
    // stored there gets this container as its owner. Returns the stored reference.
    virtual SegmentRef* AddSegment(const SegmentRef& segment, double time);
    // The same keyed by the segment's start time; a new reference to the stored one.
    SegmentRef InsertSegment(const SegmentRef& segment);
    // Moves out the segment stored under exactly that time, or nothing.
    virtual SegmentRef TakeSegment(double time);
    // Erases the entry stored under the segment's start time.
    void RemoveSegment(const Segment_Impl& segment);
    // Returns once the segment's state is no longer loading.
    virtual void WaitForSegment(Segment_Impl& segment);
    // The same; when the segment is still loading `after` past the call, `late` is called
    // once (outside the lock, on this thread) and the wait goes on: a wait long enough to
    // be noticed is said, not only ended.
    void WaitForSegment(Segment_Impl& segment, std::chrono::milliseconds after,
                        const std::function<void()>& late);
    // Stores the state and wakes one waiter, which wakes the next.
    virtual void SetState(Segment_Impl& segment, std::int32_t state);
    // Called when a segment's user count falls to 0; the base keeps nothing.
    virtual void Retire(SegmentRef& segment) {}

    std::size_t Count();
    WaitRecordPool& WaitRecords() { return records_; }

private:
    TK::CriticalSection lock_;
    std::map<double, SegmentRef> segments_;
    WaitRecordPool records_;
};

}  // namespace HLS
