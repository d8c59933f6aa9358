/*
 * Takes one step each time the listed segments run out: it reloads the playlist, then tests for
 * its end, a slid window and the stall limit in that order, and otherwise returns a wait.
 */
#include "importer/hls/playlist_growth.h"

#include <algorithm>

#include "importer/net/session_manager.h"

namespace HLS {

PlaylistGrowth::Step PlaylistGrowth::AtEnd(SessionManager_Impl& session, std::uint32_t& wait_ms) {
    using Clock = std::chrono::steady_clock;
    wait_ms = 0;
    if (session.Ended()) {
        waiting_ = false;
        return Step::kEnded;
    }
    if (!waiting_) {
        waiting_ = true;
        since_ = Clock::now();
    }
    std::uint32_t next_reading_ms = 0;
    if (session.Reload(next_reading_ms)) {
        since_ = Clock::now();
        return Step::kGrown;
    }
    // The reload may have ended the playlist without a new segment, which must not count as a
    // stall.
    if (session.Ended()) {
        waiting_ = false;
        return Step::kEnded;
    }
    // A slid window brings nothing that can be placed: waiting longer is no use.
    if (session.WindowSlid()) {
        waiting_ = false;
        stall_cause_ = kPlaylistWindowSlid;
        return Step::kStalled;
    }
    const auto limit = since_ + std::chrono::seconds(session.StallSeconds());
    const auto now = Clock::now();
    if (now >= limit) {
        waiting_ = false;
        stall_cause_ = kPlaylistStalled;
        return Step::kStalled;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
    // With 400 ms left and the next reading in 3000 ms this gives 401, just past the truncated
    // limit.
    wait_ms = std::max<std::uint32_t>(
        1, std::min<std::uint32_t>(next_reading_ms, static_cast<std::uint32_t>(left) + 1));
    return Step::kWait;
}

}  // namespace HLS
