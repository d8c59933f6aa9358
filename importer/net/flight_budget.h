#pragma once
// The bytes the downloads in flight hold together, kept within one bound. A download is
// admitted whole: at its first byte it takes room for all it may bring (its announced
// length, its byte range, or its own size limit when neither is known, as for a body sent
// in chunks or compressed) and gives it back when its load ends. One that does not fit
// waits, oldest first, until downloads admitted before it end; one admitted alone always
// gets its room. Admitted downloads never wait again, so the waits never hold each other,
// and partly received downloads cannot fill the bound against each other.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace HLS {

class FlightBudget {
public:
    // One download's share.
    struct Holder {
        std::uint64_t bytes = 0;  // the room it was admitted with
        bool admitted = false;
    };

    enum class Admission {
        kAdmitted,
        kGaveUp,  // `give_up` said so
        kNoRoom,  // no download gave room back for `patience` while this one waited
    };

    // The bound in effect from now on (room held beyond a lowered one stays held).
    void SetCapacity(std::uint64_t bytes);
    // Admits the holder with room for `bytes`, waiting (behind every download that began
    // to wait before it) until that fits beside the downloads admitted, or none is; asks
    // `give_up` about every 100 ms. A holder already admitted is told so at once.
    Admission Admit(Holder& holder, std::uint64_t bytes, const std::function<bool()>& give_up,
                    std::chrono::milliseconds patience);
    // Gives the holder's room back.
    void Release(Holder& holder);

    std::uint64_t Held();
    // The most the holders held at once.
    std::uint64_t Peak();
    // Downloads waiting for room now.
    std::size_t Waiting();

private:
    std::mutex lock_;
    std::condition_variable room_;
    std::uint64_t capacity_ = 0;
    std::uint64_t held_ = 0;
    std::uint64_t peak_ = 0;
    std::uint32_t admitted_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> waiting_;  // tickets, oldest first
    std::chrono::steady_clock::time_point last_release_{};
};

}  // namespace HLS
