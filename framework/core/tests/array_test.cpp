/*
 * Exercises ARRAY and BYTEARRAY through their public calls: the move from inline slots to heap
 * blocks, the reserve, refused sizes, clearing, copying and moving. One capacity rule runs through
 * the numbers: reserve plus count is rounded up to a multiple of the growth step, and the heap is
 * used once that sum passes the inline count. Each test builds its own arrays, so none depends on
 * another. Small template sizes such as 4 and 8 reach the heap after a few elements.
 */
#include "framework/core/array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using PointerList = ARRAY<void*, 64, 64>;

// Inline slots do not show up as storage before the first element: capacity is 0 and Data() is
// null, while one append makes the capacity 64.
TEST(Array, ConstructedEmptyWithoutStorage) {
    PointerList a;
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Reserve(), 0u);
}

// Growth is by fixed steps, not by doubling: the 129th element gives 192 slots (3 * 64), not 256.
TEST(Array, GrowthMovesToHeapOnlyPastInlineCount) {
    // (elements appended, capacity, on heap)
    struct Case {
        std::size_t count;
        std::size_t capacity;
        bool heap;
    } cases[] = {
        {1, 64, false}, {64, 64, false}, {65, 128, true}, {128, 128, true}, {129, 192, true}};
    for (const auto& c : cases) {
        ARRAY<std::uint64_t, 64, 64> a;
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_TRUE(a.Append(i * 3));
        EXPECT_EQ(a.Capacity(), c.capacity) << c.count;
        EXPECT_EQ(a.OnHeap(), c.heap) << c.count;
        // Reading everything back shows that no element was lost or shifted when the 65th append
        // moved them to the heap.
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(*a.At(i), i * 3) << i;
    }
}

// The reserve is added to the count in each size check: 10 + 54 = 64 still fits inline, and one
// more element makes 65, which rounds up to 128.
TEST(Array, ReserveCountsInSizeChecks) {
    ARRAY<std::uint32_t, 64, 64> a;
    a.SetReserve(10);
    for (std::uint32_t i = 0; i < 54; ++i) a.Append(i);
    EXPECT_FALSE(a.OnHeap());
    a.Append(54);  // 10 + 55 > 64
    EXPECT_TRUE(a.OnHeap());
    EXPECT_EQ(a.Capacity(), 128u);
    a.Clear();
    EXPECT_EQ(a.Reserve(), 10u);  // Clear keeps the reserve
}

// Sizes whose arithmetic would wrap are refused, leaving the array as it was,
// instead of wrapping to a small block that later writes overrun.
TEST(Array, SizeArithmeticThatWouldOverflowFails) {
    ARRAY<std::uint64_t, 4, 4> a;
    for (std::uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(a.Append(i));
    const std::size_t capacity = a.Capacity();
    // With 8-byte elements and a 64-bit size, each value fails differently. SIZE_MAX - 5 plus the
    // 6 elements wraps to 0 in Extend, and (SIZE_MAX / 8 + 1) * 8 wraps to 0 bytes. SIZE_MAX / 16
    // does not wrap, but asks for about 2^63 bytes and must be refused too.
    const std::size_t huge[] = {SIZE_MAX, SIZE_MAX - 5, SIZE_MAX / 8, SIZE_MAX / 8 + 1,
                                SIZE_MAX / 16};
    for (const std::size_t n : huge) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a.Extend(n), nullptr);
        EXPECT_EQ(a.SetCount(n), nullptr);
        EXPECT_EQ(a.Count(), 6u);
        EXPECT_EQ(a.Capacity(), capacity);
    }
    // The reserve can wrap the sum as well: SIZE_MAX - 2 + 7 becomes 4, which would look as if it
    // fitted the four inline slots.
    a.SetReserve(SIZE_MAX - 2);
    EXPECT_FALSE(a.Append(6));
    EXPECT_EQ(a.AppendSlot(), nullptr);
    EXPECT_EQ(a.Count(), 6u);
    a.SetReserve(0);
    // The same append works once the reserve is back to 0, so the refused calls left nothing
    // behind.
    EXPECT_TRUE(a.Append(6));
    for (std::uint64_t i = 0; i < 7; ++i) EXPECT_EQ(*a.At(i), i);
    BYTEARRAY bytes;
    ASSERT_TRUE(bytes.Assign("abc", 3));
    EXPECT_EQ(bytes.Extend(SIZE_MAX - 1), nullptr);
    EXPECT_EQ(bytes.Count(), 3u);
}

TEST(Array, StorageNeverShrinksUntilCleared) {
    ARRAY<std::uint32_t, 8, 8> a;
    ASSERT_NE(a.SetCount(20), nullptr);
    EXPECT_EQ(a.Capacity(), 24u);
    // Two elements would fit inline again, yet the 24-slot heap block stays until Clear.
    ASSERT_NE(a.SetCount(2), nullptr);
    EXPECT_EQ(a.Capacity(), 24u);
    EXPECT_TRUE(a.OnHeap());
    EXPECT_EQ(a.Clear(), 0);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    a.Append(1);
    EXPECT_FALSE(a.OnHeap());
}

TEST(Array, AtOutsideTheCountReturnsTheSharedDummy) {
    PointerList a;
    void** empty = a.At(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(*empty, nullptr);
    int x = 0;
    a.Append(&x);
    EXPECT_EQ(*a.At(0), &x);
    void** past = a.At(1);
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past, empty);
    *past = &x;  // a careless write does not stick
    EXPECT_EQ(*a.At(5), nullptr);
}

TEST(Array, PushAppendSlotExtendAssign) {
    struct Record {
        std::uint64_t a, b;
    };
    ARRAY<Record, 64, 64, true> records;
    EXPECT_FALSE(records.Push(nullptr));
    Record r{1, 2};
    EXPECT_TRUE(records.Push(&r));
    // This pointer is good only until the array grows; the loop below passes 64 elements and moves
    // them to the heap.
    Record* slot = records.AppendSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->a, 0u);
    EXPECT_EQ(slot->b, 0u);
    for (int i = 0; i < 100; ++i) records.AppendSlot();
    EXPECT_EQ(records.Count(), 102u);
    EXPECT_EQ(records.At(0)->b, 2u);
    EXPECT_EQ(records.At(101)->a, 0u);

    BYTEARRAY bytes;
    EXPECT_FALSE(bytes.Assign(nullptr, 3));
    EXPECT_TRUE(bytes.Assign("abc", 3));
    EXPECT_EQ(bytes.Count(), 3u);
    char* more = bytes.Extend(2);
    ASSERT_NE(more, nullptr);
    // Extend returns the address of the first added byte, here just after the three old ones.
    EXPECT_EQ(more, bytes.Data() + 3);
    // A zero length succeeds and drops the storage, whereas a null source with a length fails.
    EXPECT_TRUE(bytes.Assign("x", 0));
    EXPECT_EQ(bytes.Count(), 0u);
    EXPECT_EQ(bytes.Data(), nullptr);
}

TEST(Array, ConstructDestroyAndSetCountKeepContent) {
    ARRAY<std::uint32_t, 8, 8> a;
    a.SetReserve(3);
    for (std::uint32_t i = 0; i < 6; ++i) a.Append(i + 1);
    ASSERT_TRUE(a.OnHeap());  // 3 + 6 > 8
    // Growing through SetCount keeps the elements that were there.
    std::uint32_t* data = a.SetCount(30);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(a.Capacity(), 40u);  // 3 + 30 rounded up to a multiple of 8
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(data[i], i + 1);
    // Destroy frees the storage but keeps the reserve...
    a.Destroy();
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_FALSE(a.OnHeap());
    EXPECT_EQ(a.Reserve(), 3u);
    // ...while Construct starts over with every scalar field 0.
    a.Append(7);
    // The array holds one inline element here (3 + 1 <= 8), so there is no heap block when
    // Construct resets the fields.
    a.Construct();
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Reserve(), 0u);
    // Eight elements stay inline only because the reserve is 0 again; with 3 reserved, the sixth
    // would go to the heap.
    for (std::uint32_t i = 0; i < 8; ++i) a.Append(i);
    EXPECT_FALSE(a.OnHeap());
}

TEST(Array, CopiesAndMovesOwnTheirStorage) {
    ARRAY<std::uint32_t, 4, 4> a;
    for (std::uint32_t i = 0; i < 10; ++i) a.Append(i);
    ARRAY<std::uint32_t, 4, 4> b = a;
    EXPECT_NE(b.Data(), a.Data());
    *b.At(0) = 99;
    EXPECT_EQ(*a.At(0), 0u);
    ARRAY<std::uint32_t, 4, 4> c = std::move(b);
    EXPECT_EQ(*c.At(0), 99u);
    EXPECT_EQ(b.Count(), 0u);
    ARRAY<std::uint32_t, 4, 4> small;
    // A single element lives inside the object itself, so this move has to carry the content over
    // and cannot just hand on a heap pointer.
    small.Append(5);
    ARRAY<std::uint32_t, 4, 4> moved = std::move(small);
    EXPECT_EQ(*moved.At(0), 5u);
    EXPECT_FALSE(moved.OnHeap());
}

}  // namespace
