#include "importer/net/session_manager.h"

// The reading of a growing playlist that a stream manager asks for at its listed end.

namespace HLS {

namespace {

// The end of the last listed segment and the end mark: what a reading may change.
struct Extent {
    double end = 0.0;
    bool ended = false;
    bool operator==(const Extent& other) const { return end == other.end && ended == other.ended; }
};

Extent ExtentOf(const Manifest_Impl& manifest) {
    Extent extent;
    extent.ended = manifest.ended;
    if (const auto last = manifest.LastSegment()) extent.end = last->start_time + last->duration;
    return extent;
}

}  // namespace

bool SessionManager_Impl::Reload(std::uint32_t& wait_ms) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    Extent before;
    milliseconds target{0};
    {
        TK::CSGuard hold(session_lock_);
        wait_ms = 0;
        if (!Growing()) return false;
        // A target duration of 0 (absent) or beyond an hour is taken as 1 s.
        const std::uint64_t seconds = manifest_->target_duration;
        target = milliseconds((seconds >= 1 && seconds <= 3600 ? seconds : 1) * 1000);
        const milliseconds interval = last_reload_grew_ ? target : target / 2;
        const auto now = Clock::now();
        if (refreshing_) {
            wait_ms = 100;  // another reader is reading it now
            return false;
        }
        if (now < last_reload_ + interval) {
            wait_ms = static_cast<std::uint32_t>(
                std::chrono::duration_cast<milliseconds>(last_reload_ + interval - now).count() +
                1);
            return false;
        }
        refreshing_ = true;
        before = ExtentOf(*manifest_);
    }
    CountedRef<Manifest_Impl> fresh(new Manifest_Impl());
    fresh->SetBase(playlist_uri_);
    playlist_segment_->Clear();
    // A reading that fails changes nothing: the stall time-out of the reader ends it.
    if (FetchPlaylist() == kSegmentLoaded && fresh->ParseSegment(*playlist_segment_)) {
        Merge(*fresh);
    }
    TK::CSGuard hold(session_lock_);
    refreshing_ = false;
    last_reload_ = Clock::now();
    last_reload_grew_ = !(ExtentOf(*manifest_) == before);
    const milliseconds next = last_reload_grew_ ? target : target / 2;
    wait_ms = !Growing() ? 0 : static_cast<std::uint32_t>(next.count());
    return last_reload_grew_;
}

}  // namespace HLS
