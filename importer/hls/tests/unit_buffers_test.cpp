#include "importer/hls/unit_buffers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using DPIPEL::UnitBuffers;
using Buffers = std::vector<TK::StreamBuffer_Impl::Handle>;

constexpr uint64_t kSize = 4096;
// Only to catch a take that never returns.
constexpr auto kHang = std::chrono::seconds(60);

TK::StreamBufferPool_Impl::Handle Pool(uint32_t count) {
    auto pool = TK::StreamBufferPool_Impl::Create();
    pool->AddBuffers(count, kSize, 8, 0);
    return pool;
}

// Takes `count` buffers for one unit on a thread of its own; the buffers taken, or a
// failure once one take came back empty.
std::future<Buffers> TakeUnit(UnitBuffers& buffers, int count) {
    return std::async(std::launch::async, [&buffers, count] {
        Buffers taken;
        for (int i = 0; i < count; ++i) {
            TK::StreamBuffer_Impl::Handle handle;
            if (!buffers.Take(handle)) break;
            taken.push_back(handle);
        }
        return taken;
    });
}

TEST(UnitBuffers, AUnitLargerThanThePoolGetsEveryBufferItNeeds) {
    // Units of 7, 5 and 7 buffers from a pool of 3 (a taker that gathers a unit in many
    // buffers): the pool grows to the largest unit once, and the buffers come back to it.
    auto pool = Pool(3);
    UnitBuffers buffers;
    buffers.SetUp(pool, kSize, 256 << 20);
    const struct {
        int buffers;
        uint32_t added;  // how many the pool grew by in all
    } units[] = {{7, 4}, {5, 4}, {7, 4}};
    for (const auto& unit : units) {
        auto taken = TakeUnit(buffers, unit.buffers);
        if (taken.wait_for(kHang) != std::future_status::ready) {
            pool->Stop();  // lets the taking thread end
            FAIL() << "a unit of " << unit.buffers << " buffers waits for ever";
        }
        Buffers got = taken.get();
        EXPECT_EQ(got.size(), size_t(unit.buffers));
        for (const auto& buffer : got) EXPECT_EQ(buffer->Space(), kSize);
        EXPECT_EQ(buffers.Added(), unit.added);
        buffers.UnitEnded();
        got.clear();  // the next node took the unit
        EXPECT_EQ(pool->FreeCount(), pool->Total());
    }
}

TEST(UnitBuffers, ASentUnitsBuffersAreAwaitedNotAdded) {
    // A unit sent holds four of the six buffers, more than the two the stream manager and
    // the source may keep beside the unit under assembly: the next unit's third buffer is
    // one of them once the next node lets it go, and the pool does not grow.
    auto pool = Pool(6);
    UnitBuffers buffers;
    buffers.SetUp(pool, kSize, 256 << 20);
    Buffers sent = TakeUnit(buffers, 4).get();
    ASSERT_EQ(sent.size(), 4u);
    buffers.UnitEnded();
    auto next = TakeUnit(buffers, 3);
    sent.pop_back();
    if (next.wait_for(kHang) != std::future_status::ready) {
        pool->Stop();
        FAIL() << "the next unit waits for ever";
    }
    EXPECT_EQ(next.get().size(), 3u);
    EXPECT_EQ(buffers.Added(), 0u);
    EXPECT_EQ(pool->Total(), 6u);
}

TEST(UnitBuffers, TheSamplesHeldBesideTheUnitAreNotWaitedFor) {
    // Of three buffers, the sample the manager holds until the next unit ends it and the
    // one the source keeps take two; they come back only once the unit under assembly is
    // done. Its second buffer is added, not waited for.
    auto pool = Pool(3);
    UnitBuffers buffers;
    buffers.SetUp(pool, kSize, 256 << 20);
    Buffers kept = TakeUnit(buffers, 2).get();
    ASSERT_EQ(kept.size(), 2u);
    buffers.UnitEnded();
    auto next = TakeUnit(buffers, 2);
    if (next.wait_for(kHang) != std::future_status::ready) {
        pool->Stop();
        FAIL() << "the unit waits for buffers only its own progress gives back";
    }
    EXPECT_EQ(next.get().size(), 2u);
    EXPECT_EQ(buffers.Added(), 1u);
}

TEST(UnitBuffers, AGrownBufferComesBackAtItsFirstSize) {
    // A unit grows its one buffer to 4 MiB; once the next node lets it go the pool holds
    // its first size again, so idle buffers keep no picture's size.
    auto pool = Pool(2);
    UnitBuffers buffers;
    buffers.SetUp(pool, kSize, 256 << 20);
    TK::StreamBuffer_Impl::Handle unit;
    ASSERT_TRUE(buffers.Take(unit));
    ASSERT_TRUE(TK::StreamBuffer_Impl::Reserve(unit, 4u << 20));
    unit = nullptr;
    buffers.UnitEnded();
    for (const auto& buffer : TakeUnit(buffers, 2).get()) EXPECT_EQ(buffer->Capacity(), kSize);
}

TEST(UnitBuffers, TheGrowthStopsAtItsBoundAndAStopEndsTheWait) {
    // Room for two more buffers: the unit's fourth take waits, and the pool's stop ends it.
    auto pool = Pool(1);
    UnitBuffers buffers;
    buffers.SetUp(pool, kSize, 2 * kSize);
    auto taken = TakeUnit(buffers, 4);
    const auto give_up = std::chrono::steady_clock::now() + kHang;
    while ((buffers.Added() < 2 || pool->FreeCount() != 0) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pool->Stop();
    ASSERT_EQ(taken.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(taken.get().size(), 3u);
    EXPECT_EQ(buffers.Added(), 2u);

    TK::StreamBuffer_Impl::Handle handle;
    EXPECT_FALSE(buffers.Take(handle));
    UnitBuffers unset;
    EXPECT_FALSE(unset.Take(handle));
}

}  // namespace
