/*
 * Keeps segments in a map by time and lets threads sleep until a segment leaves the loading state.
 * The first waiter borrows a wait record from the pool and hangs it on the segment; later waiters
 * share it and count themselves in it. SetState signals the record's event once, each woken waiter
 * passes the signal on, and the last one out returns the record. State changes and waiter counts
 * are made under the container lock, which is left while a thread sleeps.
 */
#include "importer/net/segment_container.h"

#include <mutex>

namespace HLS {

WaitRecordPool::~WaitRecordPool() {
    for (WaitRecord* record : idle_) delete record;
}

WaitRecord* WaitRecordPool::Take() {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    if (!idle_.empty()) {
        WaitRecord* record = idle_.back();
        idle_.pop_back();
        return record;
    }
    ++created_;
    return new WaitRecord();
}

// The created count covers idle and lent records alike, so it falls only when a record is deleted
// here because the idle list is full.
void WaitRecordPool::GiveBack(WaitRecord* record) {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    if (static_cast<int>(idle_.size()) < kIdleLimit) {
        idle_.push_back(record);
        return;
    }
    delete record;
    --created_;
}

int WaitRecordPool::Idle() {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    return static_cast<int>(idle_.size());
}

int WaitRecordPool::Created() {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    return created_;
}

// Segments may outlive the container through other references, and Segment_Impl::Clear locks its
// owner, so the back pointer is cut, but only where it still names this container.
SegmentContainer::~SegmentContainer() {
    for (auto& [time, segment] : segments_)
        if (segment && segment->owner == this) segment->owner = nullptr;
}

SegmentContainer::SegmentRef SegmentContainer::NewSegment() {
    return SegmentRef(new Segment_Impl());
}

SegmentContainer::SegmentRef* SegmentContainer::AddSegment(const SegmentRef& segment,
                                                             double time) {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    // A time already present keeps its old segment: the new one is not stored, and the caller gets
    // the reference to the old one.
    auto [it, inserted] = segments_.emplace(time, segment);
    if (it->second) it->second->owner = this;
    return &it->second;
}

SegmentContainer::SegmentRef SegmentContainer::InsertSegment(const SegmentRef& segment) {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    // AddSegment takes the same lock again on this thread, so the lock has to be re-entrant.
    return *AddSegment(segment, segment->start_time);
}

SegmentContainer::SegmentRef SegmentContainer::TakeSegment(double time) {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    auto it = segments_.find(time);
    if (it == segments_.end()) return {};
    SegmentRef taken = std::move(it->second);
    segments_.erase(it);
    return taken;
}

void SegmentContainer::RemoveSegment(const Segment_Impl& segment) {
    SegmentRef dropped;
    {
        std::lock_guard<TK::CriticalSection> guard(lock_);
        auto it = segments_.find(segment.start_time);
        if (it == segments_.end()) return;
        dropped = std::move(it->second);
        segments_.erase(it);
    }
    // The map's reference goes after the lock has been left.
}

void SegmentContainer::WaitForSegment(Segment_Impl& segment) {
    WaitForSegment(segment, std::chrono::milliseconds::max(), {});
}

void SegmentContainer::WaitForSegment(Segment_Impl& segment, std::chrono::milliseconds after,
                                      const std::function<void()>& late) {
    using Clock = std::chrono::steady_clock;
    const bool timed = late && after != std::chrono::milliseconds::max();
    // Adding the maximum duration to the current time would overflow, so an untimed wait gets the
    // latest time point instead.
    const Clock::time_point tell_at = timed ? Clock::now() + after : Clock::time_point::max();
    bool told = !timed;
    Lock();
    if (segment.wait_record == nullptr) segment.wait_record = records_.Take();
    WaitRecord* record = segment.wait_record;
    while (segment.state == kSegmentLoading) {
        // Counted before the lock is left, so a SetState that comes in before the sleep begins
        // still sees a waiter and signals.
        ++record->waiters;
        Unlock();
        bool woken = true;
        if (told) {
            record->event.Wait();
        } else {
            // Rounded up: with 0.4 ms left the wait is 1 ms, not a string of zero waits.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(tell_at - Clock::now());
            woken = left.count() > 0 && record->event.WaitFor(left);
        }
        Lock();
        --record->waiters;
        if (!woken && !told && segment.state == kSegmentLoading && Clock::now() >= tell_at) {
            told = true;
            // Still counted as a waiter while it is told, so the record stays attached.
            ++record->waiters;
            Unlock();
            // Runs without the lock, so the load can finish meanwhile; the loop then checks the
            // state again.
            late();
            Lock();
            --record->waiters;
        }
    }
    if (record->waiters > 0) {
        // The wake-up passes on to the next waiter, who returns the record.
        record->event.Set();
        Unlock();
        return;
    }
    segment.wait_record = nullptr;
    // A wake-up that met a waiter whose time had just run out is not left for the next
    // segment's waiters.
    record->event.Reset();
    records_.GiveBack(record);
    Unlock();
}

void SegmentContainer::SetState(Segment_Impl& segment, std::int32_t state) {
    Lock();
    segment.state = state;
    // Signalled before the lock is left: a record is given back only under the lock, so
    // it cannot go while it is being signalled.
    WaitRecord* record = segment.wait_record;
    if (record != nullptr && record->waiters > 0) record->event.Set();
    Unlock();
}

std::size_t SegmentContainer::Count() {
    std::lock_guard<TK::CriticalSection> guard(lock_);
    return segments_.size();
}

}  // namespace HLS
