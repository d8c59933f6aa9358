// The bytes of the downloads in flight, bounded together: a download that does not fit
// waits while another can end, and is refused when none can (every other holder waits).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "importer/net/flight_budget.h"

namespace {

using HLS::FlightBudget;

const auto kNever = [] { return false; };

TEST(FlightBudget, WaitsForAnotherToEnd) {
    FlightBudget budget;
    budget.SetCapacity(100);
    FlightBudget::Holder a, b;
    ASSERT_TRUE(budget.Take(a, 80, kNever));
    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = budget.Take(b, 50, kNever); });
    // b waits while a holds its bytes: a is not waiting, so it can end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken.load());
    budget.Release(a);
    waiter.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(budget.Held(), 50u);
    EXPECT_EQ(budget.Peak(), 80u);
    budget.Release(b);
    EXPECT_EQ(budget.Held(), 0u);
}

TEST(FlightBudget, NoneWaitsOnAnotherThatWaits) {
    FlightBudget budget;
    budget.SetCapacity(100);
    FlightBudget::Holder a, b, c;
    ASSERT_TRUE(budget.Take(a, 40, kNever));
    ASSERT_TRUE(budget.Take(b, 40, kNever));
    std::atomic<int> a_result{-1};
    std::thread waiter([&] { a_result = budget.Take(a, 40, kNever) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(a_result.load(), -1);  // a waits: b can end
    // b, the only other holder, asks for more while a waits: b is refused at once, and
    // its load ends.
    EXPECT_FALSE(budget.Take(b, 40, kNever));
    budget.Release(b);
    waiter.join();
    EXPECT_EQ(a_result.load(), 1);
    EXPECT_EQ(budget.Held(), 80u);
    // A holder alone past the bound is refused: nothing it could wait for.
    EXPECT_FALSE(budget.Take(a, 40, kNever));
    // A download holding nothing that does not fit waits too, and gives up when told.
    EXPECT_FALSE(budget.Take(c, 40, [] { return true; }));
    EXPECT_LE(budget.Peak(), 100u);
}

// Downloads that grow without end on several threads: each is refused in time, none
// waits for ever, and together they never held more than the bound.
TEST(FlightBudget, ManyGrowingHoldersStayWithinTheBound) {
    FlightBudget budget;
    budget.SetCapacity(1 << 20);
    std::vector<std::thread> downloads;
    std::atomic<int> refused{0};
    for (int i = 0; i < 6; ++i) {
        downloads.emplace_back([&] {
            for (int load = 0; load < 3; ++load) {
                FlightBudget::Holder share;
                while (budget.Take(share, 16384, kNever)) {
                }
                ++refused;
                budget.Release(share);
            }
        });
    }
    for (auto& download : downloads) download.join();
    EXPECT_EQ(refused.load(), 18);
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_LE(budget.Peak(), 1u << 20);
    EXPECT_GT(budget.Peak(), (1u << 20) - 6 * 16384);
}

}  // namespace
