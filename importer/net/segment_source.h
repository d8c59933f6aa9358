#pragma once
// Segment look-up by time, and the handle that keeps a segment's data in use.

#include <cstdint>

#include "importer/net/segment.h"

namespace HLS {

// A counted reference to a segment that also holds one unit of its user count. When
// the last handle goes, the segment's container is told (Retire) and may free the data.
class SegmentRef_Env {
public:
    SegmentRef_Env() = default;
    explicit SegmentRef_Env(CountedRef<Segment_Impl> segment);
    SegmentRef_Env(const SegmentRef_Env& other) : SegmentRef_Env(other.segment_) {}
    SegmentRef_Env(SegmentRef_Env&& other) noexcept : segment_(std::move(other.segment_)) {}
    SegmentRef_Env& operator=(SegmentRef_Env other) noexcept {
        std::swap(segment_, other.segment_);
        return *this;
    }
    ~SegmentRef_Env() { Release(); }

    // Gives back the user count and the reference.
    void Release();

    Segment_Impl* Get() const { return segment_.Get(); }
    Segment_Impl* operator->() const { return segment_.Get(); }
    explicit operator bool() const { return static_cast<bool>(segment_); }

private:
    CountedRef<Segment_Impl> segment_;
};

// Look-ups return through `out` (emptied first); times are seconds.
class ISegmentSource {
public:
    enum Mode : int { kAt = 0, kNext = 1, kPrevious = -1, kLast = 2 };
    virtual double GetDuration() = 0;
    // Waits while the segment found is still downloading (its state is then loaded or
    // failed); with `wait` false it is asked for at once and returned as it stands, so a
    // reader that only looks at a neighbour when it is there is never held by a late
    // server.
    virtual void GetSegment(SegmentRef_Env& out, double t, int mode, bool wait = true) = 0;
    void SegmentAt(SegmentRef_Env& out, double t) { GetSegment(out, t, kAt); }
    void NextSegment(SegmentRef_Env& out, double t) { GetSegment(out, t, kNext); }
    void PreviousSegment(SegmentRef_Env& out, double t) { GetSegment(out, t, kPrevious); }
    // The neighbour on `mode`'s side (kNext or kPrevious) as it stands, never waited for.
    void NeighbourNow(SegmentRef_Env& out, double t, int mode) { GetSegment(out, t, mode, false); }
    virtual void LastSegment(SegmentRef_Env& out) = 0;

protected:
    ~ISegmentSource() = default;
};

// A source that can also be asked to load a segment ahead, without waiting.
class IPreloadingSource : public ISegmentSource {
public:
    virtual void PreloadSegment(SegmentRef_Env& out, double t) = 0;

protected:
    ~IPreloadingSource() = default;
};

// Told of a reader's wait for a segment still downloading that has lasted a few seconds
// (kLateSegmentSeconds): a frozen reader is otherwise all its user sees.
class ISegmentWaitListener {
public:
    virtual ~ISegmentWaitListener() = default;
    // On the waiting reader's thread, once a wait, while the wait goes on; `waited` is the
    // seconds since the reader asked for the segment.
    virtual void SegmentIsLate(const Segment_Impl& segment, double waited) = 0;
};

// Told the remaining count after every release of a shared object it handed out.
class IRelease {
public:
    virtual void OnRelease(const void* object, int count) = 0;

protected:
    ~IRelease() = default;
};

}  // namespace HLS
