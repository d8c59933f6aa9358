#include "importer/net/flight_budget.h"

#include <algorithm>

namespace HLS {

void FlightBudget::SetCapacity(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        capacity_ = bytes;
    }
    room_.notify_all();
}

FlightBudget::Admission FlightBudget::Admit(Holder& holder, std::uint64_t bytes,
                                            const std::function<bool()>& give_up,
                                            std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> hold(lock_);
    if (holder.admitted) return Admission::kAdmitted;
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const auto began = std::chrono::steady_clock::now();
    auto leave = [&] {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may fit now.
        room_.notify_all();
    };
    for (;;) {
        // Only the oldest waiter is admitted, so a large download is not passed for ever
        // by smaller ones; alone it always fits (its own limit bounds it).
        if (waiting_.front() == ticket && (admitted_ == 0 || held_ + bytes <= capacity_)) break;
        if (give_up()) {
            leave();
            return Admission::kGaveUp;
        }
        // Every admitted download ends within its own time limit and gives its room back:
        // a wait through which none did is stuck, not slow.
        const auto now = std::chrono::steady_clock::now();
        if (now - std::max(began, last_release_) >= patience) {
            leave();
            return Admission::kNoRoom;
        }
        room_.wait_for(hold, std::chrono::milliseconds(100));
    }
    leave();
    holder.admitted = true;
    holder.bytes = bytes;
    held_ += bytes;
    ++admitted_;
    peak_ = std::max(peak_, held_);
    return Admission::kAdmitted;
}

void FlightBudget::Release(Holder& holder) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!holder.admitted) return;
        held_ -= holder.bytes;
        --admitted_;
        holder = Holder();
        last_release_ = std::chrono::steady_clock::now();
    }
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

std::size_t FlightBudget::Waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_.size();
}

}  // namespace HLS
