/*
 * Checks the pooled block allocator by looking into the shared storage behind it. There is one
 * storage per element type, found through Instance(), and it is reference counted: allocators,
 * chunks and the blocks in use keep it alive, and it deletes itself with the last reference.
 * Blocks come first from four built-in ones, then from chunks of the size given to the allocator.
 * The tests follow the chunk, free block and reference counts through single blocks, runs,
 * standard containers and several threads.
 */
#include "toolkit/fsb_allocator.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <thread>
#include <vector>

namespace {

// Each test uses its own element type, so each starts with a fresh storage.
template <int N>
struct Item {
    // Tests that share an N would share a storage, and their exact counts would then depend on
    // each other.
    char bytes[40];
};

template <class T>
using Storage = TK::FSBStorage<T>;

TEST(FSBAllocator, FirstFourBlocksAreBuiltInFifthAddsChunk) {
    using T = Item<1>;
    TK::LockedFSBAllocator<T> alloc(200);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(alloc.Allocate());
    auto* storage = Storage<T>::Instance().load();
    ASSERT_NE(storage, nullptr);
    for (void* b : blocks) EXPECT_TRUE(storage->IsBuiltInBlock(b));
    EXPECT_EQ(storage->ChunkCount(), 0u);
    blocks.push_back(alloc.Allocate());
    EXPECT_FALSE(storage->IsBuiltInBlock(blocks.back()));
    EXPECT_EQ(storage->ChunkCount(), 1u);
    // The fifth block comes from the new chunk of 200, which leaves 199 free; the built-in four
    // are all taken.
    EXPECT_EQ(storage->FreeBlocks(), 199u);
    EXPECT_EQ(storage->BlocksInUse(), 5u);
    for (void* b : blocks) alloc.Deallocate(b);
}

TEST(FSBAllocator, FreeingEveryBlockReturnsChunksAndReusesBuiltIn) {
    using T = Item<2>;
    TK::LockedFSBAllocator<T> alloc(10);
    std::vector<void*> blocks;
    for (int i = 0; i < 30; ++i) blocks.push_back(alloc.Allocate());
    auto* storage = Storage<T>::Instance().load();
    // 30 blocks less the 4 built-in ones leave 26, which need three chunks of 10.
    EXPECT_EQ(storage->ChunkCount(), 3u);
    // One reference for the allocator, one per chunk, one for the blocks in use.
    EXPECT_EQ(storage->GetRefCount(), 1 + 3 + 1);
    for (void* b : blocks) alloc.Deallocate(b);
    EXPECT_EQ(storage->ChunkCount(), 0u);
    // Only the built-in blocks remain once the chunks are gone, and the allocator holds the one
    // reference left.
    EXPECT_EQ(storage->FreeBlocks(), 4u);
    EXPECT_EQ(storage->GetRefCount(), 1);
    void* again = alloc.Allocate();
    EXPECT_TRUE(storage->IsBuiltInBlock(again));
    alloc.Deallocate(again);
}

TEST(FSBAllocator, StorageOutlivesLastAllocatorWhileBlocksAreInUse) {
    using T = Item<3>;
    void* block;
    Storage<T>* storage;
    {
        TK::LockedFSBAllocator<T> alloc(5);
        block = alloc.Allocate();
        storage = Storage<T>::Instance().load();
    }
    ASSERT_EQ(Storage<T>::Instance().load(), storage);
    EXPECT_EQ(storage->GetRefCount(), 1);  // the in-use reference
    // The allocator is gone, so the block goes back to the storage directly. This deletes the
    // storage, and the local pointer must not be used afterwards.
    storage->Free(block, sizeof(T));
    // Deleted with its last block; the process-wide pointer is cleared.
    EXPECT_EQ(Storage<T>::Instance().load(), nullptr);
    TK::LockedFSBAllocator<T> fresh(5);
    void* b = fresh.Allocate();
    EXPECT_NE(Storage<T>::Instance().load(), nullptr);
    fresh.Deallocate(b);
}

TEST(FSBAllocator, TwoAllocatorsShareOneStorage) {
    using T = Item<4>;
    TK::LockedFSBAllocator<T> a(8), b(8);
    void* pa = a.Allocate();
    void* pb = b.Allocate();
    auto* storage = Storage<T>::Instance().load();
    // Two allocators plus one reference for the blocks in use, which is shared however many blocks
    // are out.
    EXPECT_EQ(storage->GetRefCount(), 2 + 1);
    a.Deallocate(pa);
    b.Deallocate(pb);
    EXPECT_EQ(storage->GetRefCount(), 2);
    // Cleanup gives up the allocator's reference early; the second one drops the last reference,
    // so the storage goes and the pointer is cleared.
    a.Cleanup();
    EXPECT_EQ(storage->GetRefCount(), 1);
    b.Cleanup();
    EXPECT_EQ(Storage<T>::Instance().load(), nullptr);
}

TEST(FSBAllocator, RunOfThreeNeedsAdjacentFreeBlocks) {
    using T = Item<5>;
    using S = Storage<T>;
    TK::LockedFSBAllocator<T> alloc(6);
    // Use up the built-in blocks, then take a chunk of six and free every
    // other block so that no three free blocks are adjacent.
    std::vector<void*> held;
    for (int i = 0; i < 4; ++i) held.push_back(alloc.Allocate());
    std::vector<void*> chunk;
    for (int i = 0; i < 6; ++i) chunk.push_back(alloc.Allocate());
    auto* storage = S::Instance().load();
    EXPECT_EQ(storage->ChunkCount(), 1u);
    // Frees blocks 0, 2 and 4. Three blocks are free, but each has a used neighbour, so the run
    // below needs a second chunk.
    for (int i = 0; i < 6; i += 2) alloc.Deallocate(chunk[i]);
    void* run = alloc.Allocate(3);
    EXPECT_EQ(storage->ChunkCount(), 2u);
    auto* bytes = static_cast<unsigned char*>(run);
    for (void* c : chunk) {
        // Each block of the first chunk must lie wholly outside the run, which spans three block
        // sizes from its start.
        EXPECT_TRUE(c < run || c >= bytes + 3 * S::kBlockSize);
    }
    // The count has to match the one used to allocate, or blocks of the run would stay in use.
    alloc.Deallocate(run, 3);
    // Three adjacent free blocks are found without a new chunk.
    void* again = alloc.Allocate(3);
    EXPECT_EQ(storage->ChunkCount(), 2u);
    alloc.Deallocate(again, 3);
    // The odd blocks are still held from the first chunk; they must go back before its count can
    // fall to zero.
    for (int i = 1; i < 6; i += 2) alloc.Deallocate(chunk[i]);
    for (void* b : held) alloc.Deallocate(b);
    EXPECT_EQ(storage->ChunkCount(), 0u);
    EXPECT_EQ(storage->BlocksInUse(), 0u);
}

TEST(FSBAllocator, WorksAsStandardContainerAllocator) {
    using Map =
        std::map<int, int, std::less<int>, TK::LockedFSBAllocator<std::pair<const int, int>>>;
    {
        // The map rebinds the allocator to its own node type, so the blocks are tree nodes rather
        // than pairs.
        Map m{TK::LockedFSBAllocator<std::pair<const int, int>>(50)};
        for (int i = 0; i < 500; ++i) m[i] = i * 2;
        EXPECT_EQ(m.size(), 500u);
        EXPECT_EQ(m[123], 246);
        Map copy = m;
        EXPECT_EQ(copy.size(), 500u);
    }
    std::list<int, TK::LockedFSBAllocator<int>> l;
    for (int i = 0; i < 100; ++i) l.push_back(i);
    EXPECT_EQ(l.size(), 100u);
}

TEST(FSBAllocator, ManyThreadsAllocatingAndFreeing) {
    using T = Item<6>;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own allocator, but they share one storage by type, so creating
            // and dropping it is raced as well as the blocks.
            TK::LockedFSBAllocator<T> alloc(16);
            std::vector<T*> mine;
            for (int round = 0; round < 200; ++round) {
                // Threads take different amounts, 20 to 27 blocks a round, so their rounds do not
                // stay in step.
                for (int i = 0; i < 20 + t; ++i) {
                    auto* p = static_cast<T*>(alloc.Allocate());
                    p->bytes[0] = static_cast<char>(t);
                    mine.push_back(p);
                }
                for (T* p : mine) {
                    // A block handed to two threads at once would carry the other thread's number
                    // here.
                    EXPECT_EQ(p->bytes[0], static_cast<char>(t));
                    alloc.Deallocate(p);
                }
                mine.clear();
            }
        });
    }
    for (auto& th : threads) th.join();
    // The thread allocators ended with their threads, so after the joins nothing may keep the
    // storage alive.
    EXPECT_EQ(Storage<T>::Instance().load(), nullptr);
}

}  // namespace
