/*
 * Pins down how the optional value holders behave: a defined flag is kept apart from the stored
 * data, so Get can return false and still hand out the old values. The tests cover that split, the
 * levels of equality, the byte array's storage and ownership, and the bounds of the plain arrays.
 * Callers have to trust the result of Get, not the values it writes.
 */
#include "contract/value_templates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using CONFIG::VALUEBYTEARRAY;
using CONFIG::VALUEDOUBLE;
using CONFIG::VALUEQUADRUPLE;
using CONFIG::VALUESINGLE;

TEST(ValueTemplates, FreshValuesAreUndefinedZeros) {
    VALUEDOUBLE<std::int32_t> v;
    // Starting from 7 shows that Get writes its outputs even when it returns false.
    std::int32_t a = 7, b = 7;
    EXPECT_FALSE(v.Get(a, b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST(ValueTemplates, ResetKeepsTheValues) {
    VALUEDOUBLE<std::int32_t> v;
    v.Set(3, 4);
    v.Reset();
    std::int32_t a = 0, b = 0;
    EXPECT_FALSE(v.Get(a, b));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
}

TEST(ValueTemplates, EqualityLevels) {
    VALUEDOUBLE<std::int32_t> x, y;
    // Set followed by Reset leaves different values behind undefined flags, so the first
    // comparison can depend on the flags alone.
    x.Set(1, 2);
    x.Reset();
    y.Set(5, 6);
    y.Reset();
    EXPECT_TRUE(x.Equals(y)) << "two undefined values are equal whatever they hold";
    x.Set(1, 2);
    EXPECT_FALSE(x.Equals(y));
    EXPECT_TRUE(x.NotEquals(y));
    // The pairs (1, 2) and (1, 3) agree in the first value only, which separates Equals from
    // Equals2.
    y.Set(1, 3);
    EXPECT_TRUE(x.Equals(y)) << "Equals compares the first value only";
    EXPECT_FALSE(x.Equals2(y));
    y.Set(1, 2);
    EXPECT_TRUE(x.Equals2(y));

    VALUEQUADRUPLE<std::uint16_t> p, q;
    p.Set(1, 2, 3, 4);
    // Only the fourth value differs, so the three-value comparison holds and the four-value one
    // does not.
    q.Set(1, 2, 3, 5);
    EXPECT_TRUE(p.Equals3(q));
    EXPECT_FALSE(p.Equals4(q));
    EXPECT_TRUE(p.NotEquals4(q));
    std::uint16_t a, b, c, d;
    EXPECT_TRUE(q.Get(a, b, c, d));
    EXPECT_EQ(d, 5);
}

TEST(ValueTemplates, CopiesKeepValuesAndFlag) {
    VALUESINGLE<std::int64_t> v;
    v.Set(-9);
    VALUESINGLE<std::int64_t> copy(v);
    std::int64_t x = 0;
    EXPECT_TRUE(copy.Get(x));
    EXPECT_EQ(x, -9);
}

std::vector<char> Bytes(std::size_t n) {
    std::vector<char> bytes(n);
    // A step of 7 gives 256 different bytes before the pattern repeats, so shifted or partly
    // copied data does not compare equal.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    return bytes;
}

TEST(ValueByteArray, GrowsIntoRoundedHeapBlocks) {
    VALUEBYTEARRAY v;
    const auto bytes = Bytes(300);
    EXPECT_TRUE(v.Set(bytes.data(), bytes.size()));
    EXPECT_TRUE(v.OnHeap());
    // The 300 bytes get a block of 1024, so capacity is not the same as length.
    EXPECT_EQ(v.Capacity(), 1024u);
    const void* data = nullptr;
    std::uint64_t length = 0;
    EXPECT_TRUE(v.Get(data, length));
    ASSERT_EQ(length, 300u);
    EXPECT_EQ(std::memcmp(data, bytes.data(), 300), 0);

    // A length of zero with a valid pointer defines an empty value: the heap block is given up and
    // Get returns true with null data.
    EXPECT_TRUE(v.Set(bytes.data(), 0));
    EXPECT_TRUE(v.Get(data, length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(v.OnHeap());

    const auto small = Bytes(10);
    EXPECT_TRUE(v.Set(small.data(), small.size()));
    EXPECT_FALSE(v.OnHeap());
}

TEST(ValueByteArray, NullDataUndefinesButKeepsTheBytes) {
    VALUEBYTEARRAY v;
    const auto bytes = Bytes(5);
    v.Set(bytes.data(), 5);
    // Null with a non-zero length is refused. The flag is cleared, but the five earlier bytes can
    // still be read.
    EXPECT_FALSE(v.Set(nullptr, 10));
    const void* data = nullptr;
    std::uint64_t length = 0;
    EXPECT_FALSE(v.Get(data, length));
    ASSERT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(data, bytes.data(), 5), 0);
}

TEST(ValueByteArray, Equality) {
    VALUEBYTEARRAY a, b;
    EXPECT_TRUE(a.Equals(b));
    a.Set("x", 0);
    b.Set("y", 0);
    EXPECT_FALSE(a.Equals(b)) << "defined empty buffers are not equal";
    a.Set("abc", 3);
    b.Set("abc", 3);
    EXPECT_TRUE(a.Equals(b));
    b.Set("abd", 3);
    EXPECT_TRUE(a.NotEquals(b));
    b.Set("ab", 2);
    EXPECT_FALSE(a.Equals(b));
}

TEST(ValueByteArray, CopiesOwnTheirBytes) {
    auto source = std::make_unique<VALUEBYTEARRAY>();
    const auto bytes = Bytes(300);
    source->Set(bytes.data(), bytes.size());
    VALUEBYTEARRAY copy(*source);
    source->Reset();
    // The source is destroyed before the copy is read, so a copy that shared the heap block would
    // be reading freed memory.
    source.reset();
    const void* data = nullptr;
    std::uint64_t length = 0;
    EXPECT_TRUE(copy.Get(data, length));
    ASSERT_EQ(length, 300u);
    EXPECT_EQ(std::memcmp(data, bytes.data(), 300), 0);
}

TEST(PlainValues, ArraysIgnoreIndexesPastTheirCapacity) {
    CONFIG::PLAINVALUEARRAY<std::uint32_t, 8> values;
    EXPECT_EQ(values.Count(), 8u);
    values.Set(3, 42);
    // With a capacity of 8 the last index is 7, so this write must be dropped without disturbing
    // the others.
    values.Set(8, 7);
    std::uint32_t v = 0;
    EXPECT_TRUE(values.Get(3, v));
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(values.Get(8, v));
    // Index 0 is in range but was not set, so being undefined gives the same false as being out of
    // range.
    EXPECT_FALSE(values.Get(0, v));
    values.Clear();
    EXPECT_FALSE(values.Get(3, v));

    QXLibrary::SIMPLEVALUE<bool> flag;
    bool b = true;
    EXPECT_FALSE(flag.Get(b));
    flag.Set(true);
    EXPECT_TRUE(flag.Get(b));
    EXPECT_TRUE(b);
    flag.Reset();
    EXPECT_FALSE(flag.IsDefined());
}

}  // namespace
