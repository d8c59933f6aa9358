/*
 * Checks how a segment collects its media bytes and how the container shares segments between
 * threads. Chunks are added as references to buffers, and Consolidate leaves the segment with a
 * single data_buffer: the buffer it already has when that fits, or else one from the consolidation
 * pool. The pool is set by a global call, so the tests that use it install it before consolidating
 * and put null back at the end. The container keeps segments by start time and lends wait records
 * to threads that wait for a loading segment, until SetState ends the wait.
 */
#include "importer/net/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "importer/net/segment_container.h"

namespace {

// Gives a buffer of exactly size bytes that count up from first and wrap at 256. The start value
// tells buffers apart once they are gathered: from 7, byte 99 is 106.
TK::StreamBuffer_Impl::Handle Filled(std::uint32_t size, std::uint8_t first) {
    auto buffer = TK::StreamBuffer_Impl::Construct();
    EXPECT_TRUE(buffer->Allocate(size, 8, 0));
    for (std::uint32_t i = 0; i < size; ++i)
        buffer->Data()[i] = static_cast<std::uint8_t>(first + i);
    // Writing through Data() does not say how many bytes are valid; Commit does, and Length()
    // reports it.
    buffer->Commit(size);
    return buffer;
}

TEST(Segment, StartsEmptyAndCacheable) {
    HLS::SegmentContainer container;
    auto segment = container.NewSegment();
    // The one reference is the handle returned here: NewSegment does not store the segment, which
    // takes a separate insert.
    EXPECT_EQ(segment->RefCount(), 1);
    EXPECT_TRUE(segment->cacheable);
    EXPECT_EQ(segment->state, HLS::kSegmentNotRequested);
    EXPECT_EQ(segment->range_offset, 0u);
    EXPECT_EQ(segment->range_length, 0u);
    EXPECT_FALSE(segment->uri);
    EXPECT_EQ(segment->ByteCount(), 0u);
    segment->SetURI("http://h/a.ts");
    EXPECT_EQ(segment->uri->Name(), "a.ts");
}

TEST(Segment, ChunksReferenceTheirBuffersAndCount) {
    HLS::Segment_Impl segment;
    auto buffer = Filled(100, 0);
    // Both forms add to the same sample, the member directly and the static one through the sample
    // it is given, so the 60 and 40 bytes add up to 100.
    segment.AddChunk(buffer, 60);
    HLS::Segment_Impl::AddChunk(segment.sample, buffer, 40);
    EXPECT_EQ(segment.ByteCount(), 100u);
    // Three references: the local handle and one for each chunk, though both chunks name the same
    // buffer. Clear must give back exactly the chunks' two.
    EXPECT_EQ(buffer->GetRefCount(), 3);
    segment.Clear();
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(segment.ByteCount(), 0u);
}

TEST(Segment, ConsolidateGathersEveryChunkIntoOneBufferOfExactlyTheSize) {
    auto pool = TK::StreamBufferPool_Impl::Create();
    // The pool's buffers hold only 64 bytes, so gathering must give the one it takes new storage:
    // 3 * 4096 + 100 = 12388 bytes.
    ASSERT_TRUE(pool->AddBuffers(2, 64, 8, 0));
    HLS::SetConsolidationPool(pool.Get());
    HLS::Segment_Impl segment;
    for (int i = 0; i < 3; ++i) segment.AddChunk(Filled(4096, static_cast<std::uint8_t>(i)), 4096);
    segment.AddChunk(Filled(100, 7), 100);
    EXPECT_EQ(segment.Consolidate(), HLS::kSegmentLoaded);
    ASSERT_TRUE(segment.data_buffer);
    EXPECT_EQ(segment.data_buffer->Capacity(), 12388u);
    auto* sample = segment.sample.Peek();
    ASSERT_NE(sample, nullptr);
    auto* chunk = sample->FirstChunk();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(sample->NextChunk(chunk), nullptr);
    EXPECT_EQ(chunk->length, 12388u);
    EXPECT_EQ(segment.data_buffer->Data()[0], 0u);
    // 4096 is a multiple of 256, so the first buffer's pattern, had it gone on, would give 0 here.
    // A 1 shows that the second buffer starts at this offset.
    EXPECT_EQ(segment.data_buffer->Data()[4096], 1u);
    EXPECT_EQ(segment.data_buffer->Data()[12288], 7u);
    EXPECT_EQ(segment.data_buffer->Data()[12387], 7u + 99u);
    segment.Clear();
    // Clear drops the sample's chunk and data_buffer alike; a reference left in either would keep
    // the buffer out of the pool.
    EXPECT_EQ(pool->FreeCount(), 2u);

    pool->Stop();
    // Two chunks are needed to reach the failure: a single whole buffer would be kept without
    // asking the pool, while gathering needs a buffer that the stopped pool does not give.
    segment.AddChunk(Filled(10, 0), 10);
    segment.AddChunk(Filled(10, 0), 10);
    EXPECT_EQ(segment.Consolidate(), HLS::kSegmentFailed);
    HLS::SetConsolidationPool(nullptr);
}

// A segment whose bytes are all in one buffer, in order, keeps that buffer: nothing is
// copied, and no buffer of the pool is taken. One with room far past its bytes, or bytes
// that are only part of their buffer, is gathered into a buffer of exactly its size.
TEST(Segment, ConsolidateKeepsOneWholeBufferAndGathersOneWithRoomPastItsBytes) {
    const struct {
        const char* name;
        // Capacity is the buffer's storage; offset and length mark the chunk's bytes in it. The
        // second case has an eighth of the length plus one pool block to spare, 112500 +
        // kPoolBlockSize in all, and is still kept. The last ends at the buffer's end (10 + 99990
        // = 100000) but skips the first 10 bytes, which is enough to have it gathered.
        std::uint32_t capacity, offset, length;
        bool kept;
    } cases[] = {
        {"whole", 100000, 0, 100000, true},
        {"little room past", 100000 + 100000 / 8 + HLS::kPoolBlockSize, 0, 100000, true},
        {"much room past", 300000, 0, 100000, false},
        {"a part", 100000, 10, 99990, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = TK::StreamBufferPool_Impl::Create();
        // With a single buffer in the pool, FreeCount tells directly whether Consolidate took one:
        // 1 when the segment's own buffer is kept, 0 when it is gathered.
        ASSERT_TRUE(pool->AddBuffers(1, HLS::kPoolBlockSize, 1, 0));
        HLS::SetConsolidationPool(pool.Get());
        auto buffer = TK::StreamBuffer_Impl::Construct();
        ASSERT_TRUE(buffer->Allocate(c.capacity, 1, 0));
        // Since 7 is odd, the pattern repeats only after 256 bytes, so a copy that starts at the
        // wrong offset shows at once: with offset 10 the first gathered byte must be 70.
        for (std::uint32_t i = 0; i < c.offset + c.length; ++i)
            buffer->Data()[i] = static_cast<std::uint8_t>(i * 7);
        buffer->Commit(c.offset + c.length);
        HLS::Segment_Impl segment;
        segment.sample.Get()->AddChunk(buffer, c.offset, c.length);
        // Both counters run on across segments and cases, so only their change over the one
        // Consolidate call means anything.
        const std::uint64_t moved_before = TK::StreamBuffer_Impl::MovedBytes();
        const std::uint64_t gathered_before = HLS::Segment_Impl::GatheredBytes();
        ASSERT_EQ(segment.Consolidate(), HLS::kSegmentLoaded);
        // Giving the pool's buffer its larger storage must not carry old contents over; the
        // gathered bytes are counted apart, once each.
        EXPECT_EQ(TK::StreamBuffer_Impl::MovedBytes(), moved_before);
        EXPECT_EQ(HLS::Segment_Impl::GatheredBytes() - gathered_before, c.kept ? 0u : c.length);
        EXPECT_EQ(segment.data_buffer.Get() == buffer.Get(), c.kept);
        EXPECT_EQ(pool->FreeCount(), c.kept ? 1u : 0u);
        ASSERT_EQ(segment.data_buffer->Length(), c.length);
        if (!c.kept) EXPECT_EQ(segment.data_buffer->Capacity(), c.length);
        for (std::uint32_t i = 0; i < c.length; ++i)
            ASSERT_EQ(segment.data_buffer->Data()[i], static_cast<std::uint8_t>((c.offset + i) * 7))
                << i;
        segment.Clear();
        HLS::SetConsolidationPool(nullptr);
    }
}

// The storage sizes of the pool's idle buffers, each taken out and given back.
std::set<std::uint64_t> IdleSizes(TK::StreamBufferPool_Impl& pool) {
    // All the idle buffers are held at the same time, so the pool cannot hand out one of them
    // twice and hide another. They go back when the vector is destroyed on return.
    std::vector<TK::StreamBuffer_Impl::Handle> idle(pool.FreeCount());
    std::set<std::uint64_t> sizes;
    for (auto& buffer : idle) {
        if (!pool.GetBuffer(buffer)) break;
        sizes.insert(buffer->Capacity());
    }
    return sizes;
}

TEST(Segment, AGatheredBufferGoesBackToItsPoolAsOneBlock) {
    // The pool hands its idle buffers out in turn: one that kept its storage would keep
    // a segment's bytes long after the segment was freed, and the caches fill an idle
    // buffer up to its size, so one left empty would be of no use to them.
    struct Case {
        const char* name;
        std::uint32_t bytes;
        // Takes the owning pointer by reference so that a case can destroy the segment as well as
        // clear it.
        void (*let_go)(std::unique_ptr<HLS::Segment_Impl>& segment);
    };
    const Case cases[] = {
        {"cleared", 3 * HLS::kPoolBlockSize,
         [](std::unique_ptr<HLS::Segment_Impl>& s) { s->Clear(); }},
        {"destroyed", 3 * HLS::kPoolBlockSize,
         [](std::unique_ptr<HLS::Segment_Impl>& s) { s.reset(); }},
        {"loaded again", 3 * HLS::kPoolBlockSize,
         [](std::unique_ptr<HLS::Segment_Impl>& s) {
             s->AddChunk(Filled(10, 0), 10);
             EXPECT_EQ(s->Consolidate(), HLS::kSegmentLoaded);
         }},
        {"empty, cleared", 0, [](std::unique_ptr<HLS::Segment_Impl>& s) { s->Clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = TK::StreamBufferPool_Impl::Create();
        ASSERT_TRUE(pool->AddBuffers(2, HLS::kPoolBlockSize, 1, 0));
        HLS::SetConsolidationPool(pool.Get());
        auto segment = std::make_unique<HLS::Segment_Impl>();
        // With no chunk at all, Consolidate still succeeds and sets a data_buffer, of capacity 0.
        // That is the storage the last case must see restored to one block.
        if (c.bytes != 0) segment->AddChunk(Filled(c.bytes, 5), c.bytes);
        ASSERT_EQ(segment->Consolidate(), HLS::kSegmentLoaded);
        ASSERT_EQ(segment->data_buffer->Capacity(), c.bytes);
        c.let_go(segment);
        // Comparing with a set of one size checks every idle buffer at once. It also fails when no
        // buffer came back, as the set would then be empty.
        EXPECT_EQ(IdleSizes(*pool), std::set<std::uint64_t>{HLS::kPoolBlockSize});
        HLS::SetConsolidationPool(nullptr);
    }
}

TEST(Segment, ABufferAReaderStillHoldsKeepsItsBytes) {
    auto pool = TK::StreamBufferPool_Impl::Create();
    ASSERT_TRUE(pool->AddBuffers(1, 64, 8, 0));
    HLS::SetConsolidationPool(pool.Get());
    HLS::Segment_Impl segment;
    segment.AddChunk(Filled(4096, 3), 4096);
    ASSERT_EQ(segment.Consolidate(), HLS::kSegmentLoaded);
    // A second handle to the same buffer: Clear gives up the segment's references only, so the
    // bytes must stay as they were, from 3 upwards and wrapping to 0 at byte 253.
    TK::StreamBuffer_Impl::Handle reader = segment.data_buffer;
    segment.Clear();
    ASSERT_EQ(reader->Length(), 4096u);
    for (std::uint32_t i = 0; i < 4096; ++i)
        ASSERT_EQ(reader->Data()[i], static_cast<std::uint8_t>(3 + i)) << i;
    HLS::SetConsolidationPool(nullptr);
}

TEST(SegmentContainer, TheFirstSegmentStoredUnderATimeStays) {
    HLS::SegmentContainer container;
    auto first = container.NewSegment();
    first->start_time = 2.0;
    auto second = container.NewSegment();
    second->start_time = 2.0;
    EXPECT_EQ(container.InsertSegment(first), first);
    // When the time is taken, the caller gets the segment already stored, so it must go on with
    // the returned one. The segment passed in stays outside the container, with a null owner.
    EXPECT_EQ(container.InsertSegment(second), first);
    EXPECT_EQ(*container.AddSegment(second, 2.0), first);
    EXPECT_EQ(first->owner, &container);
    EXPECT_EQ(second->owner, nullptr);
    EXPECT_EQ(container.Count(), 1u);
    // Times are matched exactly, with no tolerance; a miss gives an empty reference and leaves the
    // container as it was.
    EXPECT_FALSE(container.TakeSegment(2.0000001));
    EXPECT_EQ(container.Count(), 1u);
    EXPECT_EQ(container.TakeSegment(2.0), first);
    EXPECT_EQ(container.Count(), 0u);
    // The time 2.0 is free again once first has been taken, so this time second goes in. Removing
    // it must drop the container's reference and leave only the local handle.
    container.InsertSegment(second);
    container.RemoveSegment(*second);
    EXPECT_EQ(container.Count(), 0u);
    EXPECT_EQ(second->RefCount(), 1);
}

TEST(SegmentContainer, WaitReturnsAtOnceForASegmentThatIsNotLoading) {
    HLS::SegmentContainer container;
    auto segment = container.NewSegment();
    container.InsertSegment(segment);
    // Nothing calls SetState in this test, so a wait that blocked on a segment not yet requested
    // would hang here.
    container.WaitForSegment(*segment);
    EXPECT_EQ(segment->wait_record, nullptr);
    EXPECT_EQ(container.WaitRecords().Idle(), 1);
}

TEST(SegmentContainer, EveryWaiterWakesWhenTheStateIsSetAndAtMostNineRecordsStayIdle) {
    HLS::SegmentContainer container;
    std::vector<HLS::SegmentContainer::SegmentRef> segments;
    for (int i = 0; i < 12; ++i) {
        auto s = container.NewSegment();
        // Each segment needs a time of its own, or the container would keep only the first. The
        // loading state is what makes the waits below block.
        s->start_time = i;
        s->state = HLS::kSegmentLoading;
        container.InsertSegment(s);
        segments.push_back(s);
    }
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 2; ++j) {
            // i is captured by value because the loop changes it while the threads run; everything
            // else outlives the join and is shared by reference.
            threads.emplace_back([&, i] {
                container.WaitForSegment(*segments[static_cast<std::size_t>(i)]);
                ++woken;
            });
        }
    }
    // Every record is out while its segment is waited for.
    while (container.WaitRecords().Created() < 12) std::this_thread::yield();
    EXPECT_EQ(woken.load(), 0);
    for (int i = 0; i < 12; ++i) {
        // Loaded and failed alternate because either must end a wait; a waiter learns which it was
        // from the state.
        container.SetState(*segments[static_cast<std::size_t>(i)],
                           i % 2 ? HLS::kSegmentLoaded : HLS::kSegmentFailed);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken.load(), 24);
    // Two waiters on a segment share one record, so 12 were out for 24 threads. Nine are kept for
    // reuse and the other three dropped, which lowers Created() as well.
    EXPECT_EQ(container.WaitRecords().Idle(), 9);
    EXPECT_EQ(container.WaitRecords().Created(), 9);
    for (auto& s : segments) EXPECT_EQ(s->wait_record, nullptr);
}

// A wait still under way past its time is told once, on the waiting thread, and goes on
// until the state is set; with others waiting on the same segment each is told once and
// all wake. A wait that ends first, or that finds the segment loaded, is never told.
TEST(SegmentContainer, AWaitPastItsTimeIsToldOnceAndGoesOnUntilTheStateIsSet) {
    for (const int waiters : {1, 3}) {
        SCOPED_TRACE(waiters);
        HLS::SegmentContainer container;
        auto segment = container.NewSegment();
        segment->state = HLS::kSegmentLoading;
        container.InsertSegment(segment);
        std::atomic<int> told{0};
        std::atomic<int> returned{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&] {
                const auto self = std::this_thread::get_id();
                // The callback runs inside the wait, when 1 ms has passed with the segment still
                // loading; the call itself returns only after SetState.
                container.WaitForSegment(*segment, std::chrono::milliseconds(1), [&] {
                    EXPECT_EQ(std::this_thread::get_id(), self);
                    EXPECT_EQ(segment->state.load(), HLS::kSegmentLoading);
                    ++told;
                });
                EXPECT_EQ(segment->state.load(), HLS::kSegmentLoaded);
                ++returned;
            });
        }
        while (told.load() < waiters) std::this_thread::yield();
        // Told, and still waiting: a time-out never ends the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(returned.load(), 0);
        container.SetState(*segment, HLS::kSegmentLoaded);
        for (auto& t : threads) t.join();
        EXPECT_EQ(told.load(), waiters);
        EXPECT_EQ(returned.load(), waiters);
        EXPECT_EQ(segment->wait_record, nullptr);
        // A single record is left even with three waiters: they shared the one attached to the
        // segment.
        EXPECT_EQ(container.WaitRecords().Idle(), 1);
    }
    for (const int final_state : {HLS::kSegmentLoaded, HLS::kSegmentFailed}) {
        HLS::SegmentContainer container;
        auto segment = container.NewSegment();
        segment->state = HLS::kSegmentLoading;
        container.InsertSegment(segment);
        std::atomic<int> told{0};
        // The setter may run before the wait begins or during it; both orders must end with the
        // final state and no call of the callback.
        std::thread setter([&] { container.SetState(*segment, final_state); });
        // Far longer than the setter takes: the wait ends untold.
        container.WaitForSegment(*segment, std::chrono::seconds(120), [&] { ++told; });
        setter.join();
        EXPECT_EQ(segment->state.load(), final_state);
        // The limit of 0 ms is already over, but the state is final, so the wait must return on
        // the state before it looks at the time.
        container.WaitForSegment(*segment, std::chrono::milliseconds(0), [&] { ++told; });
        EXPECT_EQ(told.load(), 0);
    }
}

}  // namespace
