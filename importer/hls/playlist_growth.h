#pragma once
// What a stream manager does once it has read every listed segment of a playlist that
// may still grow (no EXT-X-ENDLIST, as an EVENT playlist being written): it has the
// playlist read again by its reload rule and waits on its own queue, so a seek or a
// stop still wakes it, until new segments come, the playlist ends, or nothing new has
// come for the stall time-out.

#include <chrono>
#include <cstdint>
#include <utility>

namespace HLS {

class SessionManager_Impl;

// The playlist brought no new segment within the stall time-out.
constexpr std::uint32_t kPlaylistStalled = 0xB2E70034u;
// A playlist without end mark that is not read again: the clip is what it listed at open.
constexpr std::uint32_t kPlaylistReadAsItStands = 0xB2E7007Eu;
// The playlist's live window slid (its media sequence advanced), which is not followed.
constexpr std::uint32_t kPlaylistWindowSlid = 0xB2E7007Fu;
// The reports that end a growing playlist's stream: told once for all its streams.
constexpr bool IsPlaylistStall(std::uint32_t code) {
    return code == kPlaylistStalled || code == kPlaylistWindowSlid;
}

class PlaylistGrowth {
public:
    enum class Step {
        kEnded,    // the playlist is complete: the stream ends
        kGrown,    // look for the next segment again now
        kWait,     // ask again after wait_ms (or when a message comes)
        kStalled,  // nothing new within the time-out, or the window slid: the stream ends
                   // with StallCause()
    };
    Step AtEnd(SessionManager_Impl& session, std::uint32_t& wait_ms);
    // Why the last kStalled ended the stream.
    std::uint32_t StallCause() const { return stall_cause_; }
    // A segment came: the stall clock starts afresh at the next end. True when the
    // owner was told that everything listed was delivered: it is to hear that more comes.
    bool Reset() {
        waiting_ = false;
        return std::exchange(told_, false);
    }
    // True at the first kWait since the last segment: the owner is told once that
    // everything listed is delivered.
    bool FirstWait() {
        if (told_) return false;
        told_ = true;
        return true;
    }

private:
    bool waiting_ = false;
    bool told_ = false;
    std::uint32_t stall_cause_ = kPlaylistStalled;
    std::chrono::steady_clock::time_point since_;
};

}  // namespace HLS
