#include "importer/net/flight_budget.h"

#include <algorithm>
#include <chrono>

namespace HLS {

void FlightBudget::SetCapacity(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        capacity_ = bytes;
    }
    room_.notify_all();
}

bool FlightBudget::Take(Holder& holder, std::uint64_t n, const std::function<bool()>& give_up) {
    std::unique_lock<std::mutex> hold(lock_);
    bool waiting = false;
    auto stop_waiting = [&] {
        if (waiting && holder.bytes != 0) --holding_waiting_;
        waiting = false;
    };
    for (;;) {
        if (held_ + n <= capacity_) break;
        // Another holder that is not waiting will end its load and give its bytes back.
        const std::uint32_t others = holding_ - (holder.bytes != 0 ? 1 : 0);
        const std::uint32_t others_waiting = holding_waiting_ - (waiting && holder.bytes != 0);
        if (others <= others_waiting || give_up()) {
            stop_waiting();
            return false;
        }
        if (!waiting && holder.bytes != 0) ++holding_waiting_;
        waiting = true;
        room_.wait_for(hold, std::chrono::milliseconds(100));
    }
    stop_waiting();
    if (holder.bytes == 0 && n != 0) ++holding_;
    holder.bytes += n;
    held_ += n;
    peak_ = std::max(peak_, held_);
    return true;
}

void FlightBudget::Release(Holder& holder) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (holder.bytes == 0) return;
        held_ -= holder.bytes;
        --holding_;
        holder.bytes = 0;
    }
    // A waiter may now fit, or be the last that can end.
    room_.notify_all();
}

std::uint64_t FlightBudget::Held() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

std::uint64_t FlightBudget::Peak() {
    std::lock_guard<std::mutex> hold(lock_);
    return peak_;
}

}  // namespace HLS
