#include "importer/net/session_manager.h"

#include <utility>

namespace HLS {

namespace {

// Read-ahead asks for the segment after a time this far before the window end, so the
// look-up (which treats times within its tolerance as on a boundary) finds the segment
// that begins at the window end.
constexpr double kBeforeWindowEnd = 2 * kTimeTolerance;

// Compared, never followed: the session looks it up among its own clients.
thread_local SessionClient_Impl* t_asking = nullptr;

}  // namespace

SessionClient_Impl::SessionClient_Impl(std::int32_t kind, std::int32_t index)
    : kind_(kind), index_(index) {}

SessionClient_Impl::~SessionClient_Impl() {
    Stop();
    {
        TK::CSGuard hold(client_lock_);
        holds_.clear();
    }
    if (upstream_) upstream_->RemoveClient(this);
}

void SessionClient_Impl::GetSegment(SegmentRef_Env& out, double t, int mode, bool wait) {
    t_asking = this;
    upstream_->GetSegmentFor(out, t, mode, wait, this);
    if (out) {
        const double start = out->start_time;
        // The position and window are also read by the client's own thread.
        TK::CSGuard hold(client_lock_);
        if (t >= 0) {
            if (t < position_ || t > window_end_ + 1.0) window_end_ = start + out->duration;
            position_ = start;
        }
        holds_.try_emplace(start, out);
    }
    Post(MSG_WAKE, 0, 0);
}

bool SessionClient_Impl::OnIdle() {
    TK::CSGuard hold(client_lock_);
    // Holds behind the position are let go once loaded.
    for (auto it = holds_.begin(); it != holds_.end();) {
        Segment_Impl& segment = *it->second.Get();
        if (segment.start_time < 0 || segment.state != kSegmentLoaded) {
            ++it;
            continue;
        }
        if (segment.start_time >= position_ ||
            segment.start_time + segment.duration >= position_ + kReadAhead) {
            break;
        }
        holds_.erase(it);
        it = holds_.begin();
    }
    while (position_ + kReadAhead > window_end_) {
        SegmentRef_Env next;
        upstream_->PreloadSegment(next, window_end_ - kBeforeWindowEnd);
        if (!next) break;
        const double start = next->start_time;
        const double duration = next->duration;
        holds_.try_emplace(start, next);
        if (window_start_ < 0) window_start_ = window_end_ = start;
        if (duration <= 0) break;
        window_end_ += duration;
    }
    return true;
}

void SessionClient_Impl::LastSegment(SegmentRef_Env& out) {
    t_asking = this;
    upstream_->GetSegmentFor(out, 0.0, kLast, true, this);
}

void SessionClient_Impl::TellWaitsTo(std::shared_ptr<ISegmentWaitListener> listener) {
    std::shared_ptr<ISegmentWaitListener> dropped;
    TK::CSGuard hold(listener_lock_);
    dropped = std::exchange(listener_, std::move(listener));
}

void SessionClient_Impl::TellLate(const Segment_Impl& segment, double waited) {
    TK::CSGuard hold(listener_lock_);
    if (listener_) listener_->SegmentIsLate(segment, waited);
}

SessionClient_Impl* SessionClient_Impl::AskingOnThisThread() {
    return t_asking;
}

std::vector<double> SessionClient_Impl::Holds() {
    TK::CSGuard hold(client_lock_);
    std::vector<double> starts;
    for (const auto& [start, handle] : holds_) starts.push_back(start);
    return starts;
}

double SessionClient_Impl::WindowEnd() {
    TK::CSGuard hold(client_lock_);
    return window_end_;
}

}  // namespace HLS
