/*
 * Checks a byte buffer with alignment, headroom and growth, and the pool that lends such buffers
 * out. Bytes are written at WritePosition and count in Length only after Commit. A pooled buffer
 * goes back when its last handle lets go, and while it is out it holds a reference to the pool, so
 * the pool outlives it. Taking from a pool with nothing free waits until a buffer comes back or
 * the pool is stopped.
 */
#include "toolkit/stream_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using TK::StreamBuffer_Impl;
using TK::StreamBufferPool_Impl;

TEST(StreamBuffer, AlignmentAndHeadroom) {
    auto b = StreamBuffer_Impl::Construct();
    // The arguments are size, alignment and headroom.
    ASSERT_TRUE(b->Allocate(100, 16, 8));
    auto start = reinterpret_cast<uintptr_t>(b->Data());
    auto raw = reinterpret_cast<uintptr_t>(b->Storage());
    EXPECT_EQ(start % 16, 0u);
    EXPECT_GE(start, raw + 8);
    // Rounding up to a multiple of 16 adds at most 15 bytes. If raw is itself such a multiple, raw
    // + 8 moves up to raw + 16.
    EXPECT_LT(start, raw + 8 + 16);
    EXPECT_EQ(b->Capacity(), 100u);
    EXPECT_EQ(b->Length(), 0u);
}

TEST(StreamBuffer, AnyAlignmentPlacesTheDataOnAMultipleOfIt) {
    // Most of these are not powers of two, so rounding with a bit mask of alignment - 1 would fail
    // here; the start has to be found by remainder.
    for (uint32_t alignment : {1u, 3u, 6u, 10u, 24u, 100u}) {
        for (uint64_t headroom : {0u, 1u, 5u}) {
            auto b = StreamBuffer_Impl::Construct();
            ASSERT_TRUE(b->Allocate(50, alignment, headroom));
            auto start = reinterpret_cast<uintptr_t>(b->Data());
            auto raw = reinterpret_cast<uintptr_t>(b->Storage());
            EXPECT_EQ(start % alignment, 0u) << alignment;
            EXPECT_GE(start, raw + headroom) << alignment;
            // The data must end within size + alignment + headroom bytes of the storage, for
            // example within 50 + 100 + 5 = 155 for the largest case.
            EXPECT_LE(start + 50, raw + 50 + alignment + headroom) << alignment;
        }
    }
}

TEST(StreamBuffer, ReallocationKeepsDataUpToNewSize) {
    auto b = StreamBuffer_Impl::Construct();
    ASSERT_TRUE(b->Allocate(8, 1, 0));
    std::memcpy(b->WritePosition(), "abcdefgh", 8);
    b->Commit(8);
    // Allocating again with a smaller size keeps the first 4 of the 8 bytes and cuts the length to
    // match.
    ASSERT_TRUE(b->Allocate(4, 4, 2));
    EXPECT_EQ(b->Length(), 4u);
    EXPECT_EQ(std::memcmp(b->Data(), "abcd", 4), 0);
    // Growth carries over the data and the alignment of 4 given before, so the caller need not
    // repeat it.
    ASSERT_TRUE(StreamBuffer_Impl::Reserve(b, 64));
    EXPECT_EQ(b->Capacity(), 64u);
    EXPECT_EQ(b->Length(), 4u);
    EXPECT_EQ(b->Alignment(), 4u);
    // A request of nothing at all gives the storage up and leaves the pointer null.
    ASSERT_TRUE(b->Allocate(0, 0, 0));
    EXPECT_EQ(b->Storage(), nullptr);
    StreamBuffer_Impl::Handle empty;
    // An empty handle is given a new buffer, which is why Reserve takes the handle and not the
    // buffer.
    ASSERT_TRUE(StreamBuffer_Impl::Reserve(empty, 10));
    EXPECT_GE(empty->Capacity(), 10u);
}

TEST(StreamBufferPool, BuffersComeOutInReturnOrder) {
    auto pool = StreamBufferPool_Impl::Create();
    ASSERT_TRUE(pool->AddBuffers(2, 32, 0, 0));
    EXPECT_EQ(pool->Total(), 2u);
    StreamBuffer_Impl::Handle a, b;
    ASSERT_TRUE(pool->GetBuffer(a));
    ASSERT_TRUE(pool->GetBuffer(b));
    EXPECT_EQ(pool->FreeCount(), 0u);
    StreamBuffer_Impl* pa = a.Get();
    StreamBuffer_Impl* pb = b.Get();
    std::memcpy(pb->WritePosition(), "xy", 2);
    pb->Commit(2);
    // b goes back before a, so the next two takes must give pb first and then pa.
    b.Destroy();
    a.Destroy();
    EXPECT_EQ(pool->FreeCount(), 2u);
    StreamBuffer_Impl::Handle c, d;
    ASSERT_TRUE(pool->GetBuffer(c));
    ASSERT_TRUE(pool->GetBuffer(d));
    EXPECT_EQ(c.Get(), pb);
    EXPECT_EQ(d.Get(), pa);
    // Positions are back at the data start; the bytes are not cleared.
    EXPECT_EQ(c->Length(), 0u);
    EXPECT_EQ(std::memcmp(c->Data(), "xy", 2), 0);
}

TEST(StreamBufferPool, ZeroCountAndZeroSize) {
    auto pool = StreamBufferPool_Impl::Create();
    EXPECT_TRUE(pool->AddBuffers(0, 10, 1, 0));
    EXPECT_EQ(pool->Total(), 0u);
    // A size of 0 with alignment and headroom still gets storage, unlike Allocate(0, 0, 0) on a
    // single buffer.
    EXPECT_TRUE(pool->AddBuffers(1, 0, 8, 4));
    StreamBuffer_Impl::Handle h;
    ASSERT_TRUE(pool->GetBuffer(h));
    EXPECT_NE(h->Storage(), nullptr);
    EXPECT_EQ(h->Capacity(), 0u);
}

TEST(StreamBufferPool, StopWakesEveryWaiter) {
    auto pool = StreamBufferPool_Impl::Create();
    std::atomic<int> falses{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            StreamBuffer_Impl::Handle h;
            if (!pool->GetBuffer(h)) falses++;
            EXPECT_FALSE(h);
        });
    }
    // Let them block (no time assertion: stopping also works before they wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pool->Stop();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(falses, 3);
    StreamBuffer_Impl::Handle h;
    // The stop lasts: this pool has no buffers, so a take after it would otherwise wait without
    // end.
    EXPECT_FALSE(pool->GetBuffer(h));
}

TEST(StreamBufferPool, WaitingTakeGetsReturnedBuffer) {
    auto pool = StreamBufferPool_Impl::Create();
    pool->AddBuffers(1, 16, 1, 0);
    StreamBuffer_Impl::Handle first;
    ASSERT_TRUE(pool->GetBuffer(first));
    std::thread taker([&] {
        StreamBuffer_Impl::Handle h;
        EXPECT_TRUE(pool->GetBuffer(h));
    });
    // The pool's only buffer is held by first, so the taker cannot succeed before this release,
    // whether or not it is waiting yet. Its own handle ends with the thread, which makes the free
    // count 1 again.
    first.Destroy();
    taker.join();
    EXPECT_EQ(pool->FreeCount(), 1u);
}

TEST(StreamBufferPool, GrowthAddsBuffersBelowThreshold) {
    auto pool = StreamBufferPool_Impl::Create();
    pool->AddBuffers(2, 64, 1, 0);
    // Below 2 free buffers, 10 more are added. Taking one of the two leaves 1, so the total
    // becomes 12 with 11 of them free.
    pool->SetGrowth(2, 10, 64, 1, 0);
    StreamBuffer_Impl::Handle h;
    ASSERT_TRUE(pool->GetBuffer(h));
    EXPECT_EQ(pool->Total(), 12u);
    EXPECT_EQ(pool->FreeCount(), 11u);
}

TEST(StreamBufferPool, BufferReferencedByManyHoldersReturnsOnce) {
    auto pool = StreamBufferPool_Impl::Create();
    pool->AddBuffers(1, 16, 1, 0);
    StreamBuffer_Impl::Handle h;
    ASSERT_TRUE(pool->GetBuffer(h));
    // Eight copies and h make nine holders. Letting h go returns nothing; the buffer comes back
    // once, with the last copy.
    std::vector<StreamBuffer_Impl::Handle> holders(8, h);
    h.Destroy();
    EXPECT_EQ(pool->FreeCount(), 0u);
    holders.clear();
    EXPECT_EQ(pool->FreeCount(), 1u);
}

TEST(StreamBufferPool, TakenBufferKeepsItsPoolAlive) {
    StreamBuffer_Impl::Handle h;
    StreamBufferPool_Impl* raw = nullptr;
    {
        auto pool = StreamBufferPool_Impl::Create();
        // A plain pointer that adds no reference. It can be used after the scope only because h
        // still keeps the pool alive.
        raw = pool.Get();
        ASSERT_TRUE(pool->AddBuffers(2, 16, 1, 0));
        // Both buffers are free and hold no reference to the pool; if they did, pool and buffers
        // would keep each other alive.
        EXPECT_EQ(raw->GetRefCount(), 1);
        ASSERT_TRUE(pool->GetBuffer(h));
        EXPECT_EQ(raw->GetRefCount(), 2);
    }
    // The owner let go; the buffer still out holds the pool.
    EXPECT_EQ(raw->GetRefCount(), 1);
    EXPECT_EQ(raw->FreeCount(), 1u);
    std::memcpy(h->WritePosition(), "data", 4);
    h->Commit(4);
    // Its last release returns it to the pool, which then goes (checked under
    // AddressSanitizer and by the leak check of the sanitizer build).
    h.Destroy();
}

TEST(StreamBufferPool, ReturnedBufferDropsItsPoolReference) {
    auto pool = StreamBufferPool_Impl::Create();
    ASSERT_TRUE(pool->AddBuffers(3, 16, 1, 0));
    StreamBuffer_Impl::Handle a, b;
    ASSERT_TRUE(pool->GetBuffer(a));
    ASSERT_TRUE(pool->GetBuffer(b));
    // One reference from the owner and one for each of the two buffers out. The take below drops
    // one and adds one, so the count stays at 3.
    EXPECT_EQ(pool->GetRefCount(), 3);
    // Taking into a handle that holds a buffer returns the old one first.
    ASSERT_TRUE(pool->GetBuffer(a));
    EXPECT_EQ(pool->GetRefCount(), 3);
    a.Destroy();
    b.Destroy();
    EXPECT_EQ(pool->GetRefCount(), 1);
    EXPECT_EQ(pool->FreeCount(), 3u);
}

TEST(StreamBufferPool, AGrownBufferComesBackAtTheMostStorage) {
    // Units of growing size, each grown in a taken buffer: every buffer that comes back
    // holds the pool's size again, whatever it carried, and one left as it was stays so.
    auto pool = StreamBufferPool_Impl::Create();
    ASSERT_TRUE(pool->AddBuffers(2, 4096, 8, 0));
    pool->SetMostStorage(4096);
    for (uint64_t unit : {uint64_t(5000), uint64_t(1) << 20, uint64_t(8) << 20}) {
        StreamBuffer_Impl::Handle taken;
        ASSERT_TRUE(pool->GetBuffer(taken));
        ASSERT_TRUE(StreamBuffer_Impl::Reserve(taken, unit));
        std::memset(taken->WritePosition(), 0x5A, unit);
        taken->Commit(unit);
        EXPECT_EQ(taken->Alignment(), 8u);
        // Clears the only handle, which sends the grown buffer back to the pool, where its storage
        // is brought down to 4096.
        taken = nullptr;
        ASSERT_EQ(pool->FreeCount(), 2u);
        // back is released at the end of each pass and joins the end of the free queue, so the
        // second pass gets the other buffer and both are checked.
        for (int i = 0; i < 2; ++i) {
            StreamBuffer_Impl::Handle back;
            ASSERT_TRUE(pool->GetBuffer(back));
            EXPECT_EQ(back->Capacity(), 4096u) << unit;
            EXPECT_EQ(back->Length(), 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(back->Data()) % 8, 0u);
        }
    }
    // Without a bound a buffer keeps the storage it comes back with.
    auto keeping = StreamBufferPool_Impl::Create();
    ASSERT_TRUE(keeping->AddBuffers(1, 4096, 8, 0));
    StreamBuffer_Impl::Handle taken;
    ASSERT_TRUE(keeping->GetBuffer(taken));
    ASSERT_TRUE(StreamBuffer_Impl::Reserve(taken, 65536));
    taken = nullptr;
    ASSERT_TRUE(keeping->GetBuffer(taken));
    EXPECT_EQ(taken->Capacity(), 65536u);
}

TEST(StreamBuffer, MovedBytesCountsWhatGrowthCopies) {
    // Only the bytes held are moved, once each time the storage is replaced.
    auto b = StreamBuffer_Impl::Construct();
    ASSERT_TRUE(b->Allocate(100, 1, 0));
    std::memset(b->WritePosition(), 1, 60);
    b->Commit(60);
    // The counter belongs to the class and not to one buffer, so only its difference from this
    // starting value is compared.
    const uint64_t before = StreamBuffer_Impl::MovedBytes();
    ASSERT_TRUE(StreamBuffer_Impl::Reserve(b, 1000));
    EXPECT_EQ(StreamBuffer_Impl::MovedBytes() - before, 60u);
    ASSERT_TRUE(StreamBuffer_Impl::Reserve(b, 500));  // already room: nothing moves
    EXPECT_EQ(StreamBuffer_Impl::MovedBytes() - before, 60u);
}

}  // namespace
