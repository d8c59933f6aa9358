/*
 * Checks the fixed bits and uniqueness of generated UUIDs, and that the random source fills a
 * large buffer and accepts an empty one.
 */
#include "platform/os/uuid_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace {

TEST(UuidSourceTest, CarriesVersionFourAndVariantInTheirMemoryBytes) {
    for (int i = 0; i < 64; ++i) {
        std::uint8_t id[16] = {};
        ASSERT_TRUE(platform::UuidCreate(id));
        // The version sits in byte 7, not byte 6 as in the text form, because the 16-bit field
        // holding it is stored low byte first.
        EXPECT_EQ(id[7] & 0xF0, 0x40);
        EXPECT_EQ(id[8] & 0xC0, 0x80);
    }
}

TEST(UuidSourceTest, DrawsDifferFromEachOther) {
    std::set<std::array<std::uint8_t, 16>> seen;
    for (int i = 0; i < 1000; ++i) {
        std::array<std::uint8_t, 16> id{};
        ASSERT_TRUE(platform::UuidCreate(id.data()));
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(UuidSourceTest, RandomBytesFillsLongBuffersAndEmptyOnes) {
    std::array<std::uint8_t, 4096> buf{};
    ASSERT_TRUE(platform::RandomBytes(buf.data(), buf.size()));
    int zeros = 0;
    for (auto b : buf) zeros += b == 0;
    EXPECT_LT(zeros, 64);  // about 16 expected; all-zero would mean nothing was written
    EXPECT_TRUE(platform::RandomBytes(nullptr, 0));
}

}  // namespace
