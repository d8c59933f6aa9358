#pragma once
// The bytes the downloads in flight hold together, kept within one bound: each download
// takes room for the bytes it receives (decoded, as libcurl hands them on) and gives it
// all back when its load ends. A download whose bytes do not fit waits while another
// download that holds bytes can still end and give them back; when none can (every
// other holder waits too), it is refused, so the waits never hold each other.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace HLS {

class FlightBudget {
public:
    // One download's share.
    struct Holder {
        std::uint64_t bytes = 0;
    };

    // The bound in effect from now on (bytes held beyond a lowered one stay held).
    void SetCapacity(std::uint64_t bytes);
    // Adds n bytes to the holder. When they do not fit, waits, asking `give_up` about every
    // 100 ms; false (nothing added) when `give_up` says so or no other holder can end.
    bool Take(Holder& holder, std::uint64_t n, const std::function<bool()>& give_up);
    // Gives all of the holder's bytes back.
    void Release(Holder& holder);

    std::uint64_t Held();
    // The most the holders held at once.
    std::uint64_t Peak();

private:
    std::mutex lock_;
    std::condition_variable room_;
    std::uint64_t capacity_ = 0;
    std::uint64_t held_ = 0;
    std::uint64_t peak_ = 0;
    std::uint32_t holding_ = 0;          // holders of bytes
    std::uint32_t holding_waiting_ = 0;  // of those, the ones waiting for room
};

}  // namespace HLS
