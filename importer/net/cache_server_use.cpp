/*
 * Finds out whether a server answers at a socket and shares that answer between opens and workers.
 * Check lets one caller at a time run Ask, then records the state, the socket and the time under
 * lock_. InUse and GivenUp read what Check and WentSilent last left there.
 */
#include "importer/net/cache_server_use.h"

#include <utility>

#include "importer/net/stashd_client.h"
#include "protocols/stashd/message_header.h"

namespace HLS {

CacheServerUse::State CacheServerUse::Ask(const std::u16string& socket) const {
    if (socket.empty()) return State::kNotConfigured;
    KRVD::stashdClient probe;
    // One attempt: a refusal or a missing socket is not tried again.
    if (probe.SetPaths(socket, u"") || probe.ConnectWithin(std::chrono::milliseconds(0)))
        return State::kAbsent;
    probe.SetTimeLimit(kAnswerLimit);
    KRVD::MessageHeader ping;
    ping.code = KRVD::kRPing;
    const auto head = ping.Encode();
    if (probe.Send({{head.data(), head.size()}}) || probe.ReceiveReply() ||
        probe.reply().code != KRVD::kROk)
        return State::kSilent;
    return State::kAnswering;
}

CacheServerUse::State CacheServerUse::Check(const std::u16string& socket) {
    std::unique_lock<std::mutex> hold(lock_);
    asked_.wait(hold, [this] { return !asking_; });
    // The exchange spends the start's answer even when the socket differs, so it serves one Check
    // at most.
    if (std::exchange(start_answer_kept_, false) && socket == last_socket_) return last_;
    if (last_ == State::kSilent && socket == last_socket_ &&
        std::chrono::steady_clock::now() - last_at_ < kAnswerLimit)
        return last_;
    // Ask can wait for seconds, so it runs without lock_; asking_ keeps other Check calls out
    // while InUse and WentSilent go on.
    asking_ = true;
    hold.unlock();
    const State state = Ask(socket);
    hold.lock();
    asking_ = false;
    last_ = state;
    last_socket_ = socket;
    last_at_ = std::chrono::steady_clock::now();
    in_use_ = state == State::kAnswering;
    if (in_use_) {
        // Each answering Check gives a new number, the first being 1, so InUse keeps 0 for a
        // server not in use.
        ++epoch_;
        given_up_ = false;
    }
    hold.unlock();
    asked_.notify_all();
    return state;
}

CacheServerUse::State CacheServerUse::CheckAtStart(const std::u16string& socket) {
    const State state = Check(socket);
    std::lock_guard<std::mutex> hold(lock_);
    start_answer_kept_ = true;
    return state;
}

std::uint64_t CacheServerUse::InUse() const {
    std::lock_guard<std::mutex> hold(lock_);
    return in_use_ ? epoch_ : 0;
}

void CacheServerUse::WentSilent() {
    std::lock_guard<std::mutex> hold(lock_);
    in_use_ = false;
    given_up_ = true;
}

bool CacheServerUse::GivenUp() const {
    std::lock_guard<std::mutex> hold(lock_);
    return given_up_;
}

}  // namespace HLS
