/*
 * Checks that returned blocks are kept for reuse up to a byte bound, and that a reply buffer
 * borrows its large blocks from such a pool. One test calls Take and Give by hand; the other works
 * through ReplyBuffer and watches kept_bytes fall when a block is taken and rise when the buffer
 * shrinks or is destroyed.
 */
#include "protocols/stashd/block_pool.h"

#include <gtest/gtest.h>

#include "protocols/stashd/reply_buffer.h"

namespace {

using KRVD::BlockPool;

TEST(BlockPool, BlocksComeInWholeMiBAndTheSmallestFittingIsReused) {
    BlockPool pool(8u << 20);
    auto a = pool.Take(1500000);
    EXPECT_EQ(a.capacity, 2u << 20);
    auto b = pool.Take(3u << 20);
    EXPECT_EQ(b.capacity, 3u << 20);
    const std::uint8_t* a_data = a.data.get();
    pool.Give(std::move(b));
    pool.Give(std::move(a));
    EXPECT_EQ(pool.kept_bytes(), 5u << 20);
    auto c = pool.Take(1u << 20);  // the 2 MiB block, not the 3 MiB one
    EXPECT_EQ(c.data.get(), a_data);
    EXPECT_EQ(pool.kept_bytes(), 3u << 20);
    // Beyond what it keeps, a block is freed.
    pool.Give(pool.Take(6u << 20));
    // The 3 MiB kept and these 6 would make 9, over the bound of 8.
    EXPECT_EQ(pool.kept_bytes(), 3u << 20);
}

TEST(BlockPool, ABufferWithAPoolTakesLargeBlocksFromItAndGivesThemBack) {
    auto pool = std::make_shared<BlockPool>(16u << 20);
    {
        KRVD::ReplyBuffer buffer(1024);
        buffer.set_pool(pool);
        ASSERT_TRUE(buffer.Reserve(100));  // small: its own block still
        EXPECT_EQ(buffer.capacity(), 1024u);
        ASSERT_TRUE(buffer.Reserve(2u << 20));
        EXPECT_EQ(buffer.capacity(), 2u << 20);
        buffer.data()[(2u << 20) - 1] = 7;
        buffer.Shrink(1u << 20, 32768);
        EXPECT_EQ(buffer.capacity(), 32768u);
        EXPECT_EQ(pool->kept_bytes(), 2u << 20);
        ASSERT_TRUE(buffer.Reserve(1500000));  // the same block again
        EXPECT_EQ(pool->kept_bytes(), 0u);
        KRVD::ReplyBuffer moved = std::move(buffer);
        // The block moves with the buffer, so it is given back once: 2 MiB, not 4.
        EXPECT_EQ(moved.capacity(), 2u << 20);
    }
    EXPECT_EQ(pool->kept_bytes(), 2u << 20);  // back when the buffer went
}

}  // namespace
