/*
 * Checks samples built from chunks, which are ranges of shared buffers, together with extra data
 * of the caller's type. The first Get on a handle takes a sample from a block pool, copies of the
 * handle share it, and the last release lets go of the buffers and returns the block. The storage
 * is separate for each extra type, so the counts read for PipelineMeta and Meta do not mix.
 */
#include "toolkit/stream_sample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/fsb_list.h"

namespace {

using TK::StreamBuffer_Impl;

// The returned handle is the only holder, so a reference count above 1 later comes from chunks.
StreamBuffer_Impl::Handle BufferWith(const std::string& bytes) {
    auto b = StreamBuffer_Impl::Construct();
    b->Allocate(bytes.size(), 1, 0);
    std::memcpy(b->WritePosition(), bytes.data(), bytes.size());
    b->Commit(bytes.size());
    return b;
}

struct Meta {
    int64_t time;
    int64_t duration;
};

// live is constructions minus destructions, so 0 after a release shows that the extra data was
// destroyed along with its sample.
struct PipelineMeta {
    static inline int live = 0;
    PipelineMeta() { ++live; }
    ~PipelineMeta() { --live; }
    int64_t index = -1;
};

TEST(StreamSample, GetAllocatesOnceAndChunksKeepOrder) {
    TK::LockedFacStreamSample<PipelineMeta> h;
    EXPECT_FALSE(h);
    auto* s = h.Get();
    EXPECT_EQ(h.Get(), s);
    EXPECT_EQ(s->TotalLength(), 0u);
    auto a = BufferWith(std::string(100, 'a'));
    auto b = BufferWith(std::string(50, 'b'));
    s->AddChunk(a, 0, 100);
    s->AddChunk(b, 0, 50);
    EXPECT_EQ(s->TotalLength(), 150u);
    EXPECT_EQ(s->RemainingLength(), 150u);
    EXPECT_EQ(a->GetRefCount(), 2);
    auto* first = s->FirstChunk();
    EXPECT_EQ(first->length, 100u);
    EXPECT_EQ(s->NextChunk(first)->length, 50u);
    EXPECT_EQ(s->NextChunk(s->NextChunk(first)), nullptr);
    std::string out(150, '\0');
    // A read runs on across the chunk border: 100 bytes of a and 20 of b. The next one asks for
    // 100 and gets the 30 that are left.
    EXPECT_EQ(s->Read(out.data(), 120), 120u);
    EXPECT_EQ(s->Read(out.data() + 120, 100), 30u);
    EXPECT_EQ(out, std::string(100, 'a') + std::string(50, 'b'));
    h.Release();
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(PipelineMeta::live, 0);
}

TEST(StreamSample, SharedHandlesReleaseOnceAtTheEnd) {
    using Storage = TK::FSBStorage<TK::LockedAlloc_StreamSample_Impl<PipelineMeta>>;
    TK::LockedFacStreamSample<PipelineMeta> a;
    a.Get()->Extra().index = 7;
    TK::LockedFacStreamSample<PipelineMeta> b = a;
    TK::LockedFacStreamSample<PipelineMeta> c;
    c.Assign(b);
    EXPECT_EQ(c.Peek()->Extra().index, 7);
    EXPECT_EQ(a.Peek()->GetRefCount(), 3);
    auto* storage = Storage::Instance().load();
    // Three handles share one block, so the number in use must not change until the third of them
    // is released.
    const uint64_t inUse = storage->BlocksInUse();
    a.Release();
    b.Release();
    EXPECT_EQ(storage->BlocksInUse(), inUse);
    c.Release();
    EXPECT_EQ(storage->BlocksInUse(), inUse - 1);
}

TEST(StreamSample, PoolGrowsAndShrinksAgain) {
    using Storage = TK::FSBStorage<TK::LockedAlloc_StreamSample_Impl<Meta>>;
    {
        // One more chunk would give 404 blocks, too few for 500 samples, so the pool has to grow
        // twice.
        std::vector<TK::LockedFacStreamSample<Meta>> many(500);
        for (auto& h : many) h.Get();
        EXPECT_EQ(Storage::Instance().load()->ChunkCount(), 2u);  // 4 built-in + 2 x 400
    }
    EXPECT_EQ(Storage::Instance().load()->ChunkCount(), 0u);
    TK::LockedFacStreamSample<Meta> again;
    again.Get();
    EXPECT_EQ(Storage::Instance().load()->ChunkCount(), 0u);
}

TEST(StreamSample, FacSampleExtraIsZeroedAndListsReleaseHandles) {
    auto buffer = BufferWith("xyz");
    {
        TK::FSBList<TK::FacStreamSample<Meta>> list(20);
        for (int i = 0; i < 30; ++i) {
            TK::FacStreamSample<Meta> h;
            EXPECT_EQ(h.Get()->Extra().time, 0);
            EXPECT_EQ(h.Get()->Extra().duration, 0);
            h.Get()->AddChunk(buffer, 1, 2);
            list.PushBack(h);
        }
        EXPECT_EQ(list.Size(), 30u);
        // Each of the 30 listed samples holds the buffer through its chunk, and the local handle
        // makes 31.
        EXPECT_EQ(buffer->GetRefCount(), 31);
        list.Clear();
        EXPECT_EQ(buffer->GetRefCount(), 1);
        // A handle that never got a sample must also be destroyed without trouble.
        list.PushBack(TK::FacStreamSample<Meta>());
        list.Destroy();
        EXPECT_TRUE(list.Empty());
    }
}

TEST(StreamSample, ChunkWithoutBufferReadsZeros) {
    TK::FacStreamSample<Meta> h;
    h.Get()->AddChunk(StreamBuffer_Impl::Handle(), 0, 4);
    // Filled with ones so that a read which wrote nothing would be noticed.
    char out[4] = {1, 1, 1, 1};
    EXPECT_EQ(h.Get()->Read(out, 4), 4u);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
