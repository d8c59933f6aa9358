// The room of the downloads in flight, bounded together: each download is admitted whole
// or waits, oldest first, until downloads admitted before it end; alone it always gets its
// room; a wait ends when told or when no room is given back for its patience.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "importer/net/flight_budget.h"

namespace {

using HLS::FlightBudget;
using Admission = HLS::FlightBudget::Admission;
using namespace std::chrono_literals;

const auto kNever = [] { return false; };
// Generous: only a wait that is stuck runs this long.
constexpr auto kPatient = std::chrono::milliseconds(60000);

// A thread that asks for room and records when it got it.
struct Waiter {
    FlightBudget::Holder share;
    std::atomic<int> result{-1};
    std::thread thread;

    void Ask(FlightBudget& budget, std::uint64_t bytes, std::vector<int>* order, std::mutex* lock,
             int name) {
        thread = std::thread([&, bytes, order, lock, name] {
            const Admission admitted = budget.Admit(share, bytes, kNever, kPatient);
            if (admitted == Admission::kAdmitted) {
                std::lock_guard<std::mutex> hold(*lock);
                order->push_back(name);
            }
            result = static_cast<int>(admitted);
        });
    }
};

void WaitUntilWaiting(FlightBudget& budget, std::size_t count) {
    while (budget.Waiting() < count) std::this_thread::sleep_for(5ms);
}

// Downloads that do not fit wait and are admitted in the order they began to wait, a small
// one behind a large one too (it would fit, but would pass the large one for ever).
TEST(FlightBudget, AdmitsWholeOldestFirst) {
    FlightBudget budget;
    budget.SetCapacity(100);
    FlightBudget::Holder first;
    ASSERT_EQ(budget.Admit(first, 60, kNever, kPatient), Admission::kAdmitted);
    std::vector<int> order;
    std::mutex lock;
    Waiter large, small;
    large.Ask(budget, 80, &order, &lock, 1);
    WaitUntilWaiting(budget, 1);
    small.Ask(budget, 30, &order, &lock, 2);
    WaitUntilWaiting(budget, 2);
    EXPECT_EQ(budget.Held(), 60u);
    // The large one is admitted; the small one, which fitted beside the first, still waits
    // behind it, as the two no longer fit together.
    budget.Release(first);
    large.thread.join();
    EXPECT_EQ(budget.Held(), 80u);
    EXPECT_EQ(budget.Waiting(), 1u);
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(order, (std::vector<int>{1}));
    }
    budget.Release(large.share);
    small.thread.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(budget.Held(), 30u);
    EXPECT_LE(budget.Peak(), 100u);
    budget.Release(small.share);
    EXPECT_EQ(budget.Held(), 0u);
    // Released twice gives nothing back twice.
    budget.Release(small.share);
    EXPECT_EQ(budget.Held(), 0u);
}

// Alone, a download gets its room whatever the bound (its own size limit bounds it); an
// admitted holder asking again is admitted at once; waits end when told, and when no
// download gives room back for their patience.
TEST(FlightBudget, AloneAlwaysFitsAndWaitsEnd) {
    FlightBudget budget;
    budget.SetCapacity(100);
    FlightBudget::Holder alone, other;
    ASSERT_EQ(budget.Admit(alone, 150, kNever, kPatient), Admission::kAdmitted);
    EXPECT_EQ(budget.Admit(alone, 150, kNever, kPatient), Admission::kAdmitted);
    EXPECT_EQ(budget.Held(), 150u);
    EXPECT_EQ(budget.Admit(other, 10, [] { return true; }, kPatient), Admission::kGaveUp);
    EXPECT_EQ(budget.Admit(other, 10, kNever, 200ms), Admission::kNoRoom);
    EXPECT_FALSE(other.admitted);
    EXPECT_EQ(budget.Waiting(), 0u);
    budget.Release(alone);
    EXPECT_EQ(budget.Admit(other, 10, kNever, 200ms), Admission::kAdmitted);
    budget.Release(other);
}

// Six downloads on their own threads, each admitted and ended again and again with sizes
// up to the whole bound: none waits for ever, and together they never held more than the
// bound.
TEST(FlightBudget, ManyDownloadsNeverHoldEachOther) {
    FlightBudget budget;
    constexpr std::uint64_t kBound = 1 << 20;
    budget.SetCapacity(kBound);
    std::vector<std::thread> downloads;
    std::atomic<int> admitted{0};
    for (int i = 0; i < 6; ++i) {
        downloads.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            std::uniform_int_distribution<std::uint64_t> size(1, kBound);
            for (int load = 0; load < 20; ++load) {
                FlightBudget::Holder share;
                if (budget.Admit(share, size(random), kNever, kPatient) == Admission::kAdmitted)
                    ++admitted;
                std::this_thread::sleep_for(1ms);
                budget.Release(share);
            }
        });
    }
    for (auto& download : downloads) download.join();
    EXPECT_EQ(admitted.load(), 120);
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_LE(budget.Peak(), kBound);
}

}  // namespace
