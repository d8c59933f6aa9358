#pragma once
// Whether the download workers use the cache server, decided at each open. The open asks
// the server: one connection attempt (a server that is not there costs nothing more) and a
// ping answered within kAnswerLimit (a server whose socket takes connections but never
// answers, as one whose disk hangs, is given up then). A worker connects once to a server
// an open found answering; a worker exchange that the server leaves unanswered past
// kAnswerLimit gives it up for every worker until an open finds it answering again. So a
// server started after the importer, or back after a stop, is used from the next open.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace HLS {

class CacheServerUse {
public:
    // How long the cache server may leave a request (or a part of its answer) unanswered.
    static constexpr std::chrono::seconds kAnswerLimit{5};

    enum class State {
        kNotConfigured,  // no socket configured: nothing asked
        kAnswering,      // the workers use it
        kAbsent,         // nobody takes connections there (a stale socket, a missing path)
        kSilent,         // it took the connection and left the ping unanswered
    };

    // At an open: asks the server at `socket`. The sources of one open ask at once: they
    // share one question, and a server found silent is not asked again within kAnswerLimit.
    State Check(const std::u16string& socket);
    // At the importer's start: asks as Check does, and leaves the answer to the first open
    // (which then does not ask again).
    State CheckAtStart(const std::u16string& socket);
    // The number of the last open that found the server answering while the workers use it;
    // 0 while they do not.
    std::uint64_t InUse() const;
    // A worker's exchange went unanswered past kAnswerLimit: no worker uses the server
    // until an open finds it answering.
    void WentSilent();
    // Whether a worker gave the server up since the last open found it answering.
    bool GivenUp() const;

private:
    State Ask(const std::u16string& socket) const;

    mutable std::mutex lock_;
    std::condition_variable asked_;
    bool asking_ = false;
    std::uint64_t epoch_ = 0;
    bool in_use_ = false;
    bool given_up_ = false;
    bool start_answer_kept_ = false;
    State last_ = State::kNotConfigured;
    std::u16string last_socket_;
    std::chrono::steady_clock::time_point last_at_{};
};

}  // namespace HLS
