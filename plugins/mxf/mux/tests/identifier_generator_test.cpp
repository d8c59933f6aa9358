/*
 * Checks that identifiers are made by counting up from a 16-byte seed, and that a file header
 * draws them in a fixed order. Known seeds make the results predictable to the byte, while an
 * unseeded generator is checked only for its fixed bits and for distinct values. The helpers build
 * 16-byte values from their last bytes and print them as hex, so that a failure shows the bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "plugins/mxf/mux/header_identity.h"
#include "plugins/mxf/mux/identifier_generator.h"

namespace {

using MXF::IdentifierGenerator;
using MXF::UL;

// The tail is aligned to the end: a tail of three bytes fills bytes 13 to 15 and leaves the rest
// at the fill value. It must not exceed 16 bytes, or the index would start below zero.
UL Bytes(std::initializer_list<int> tail, uint8_t fill = 0x11) {
    UL value;
    std::memset(value.bytes, fill, 16);
    int i = 16 - static_cast<int>(tail.size());
    for (int b : tail) value.bytes[i++] = static_cast<uint8_t>(b);
    return value;
}

std::string Hex(const uint8_t* bytes, int count) {
    std::string text;
    // Room for a space, two hex digits and the terminating zero.
    char digits[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02x" : "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// The seed itself is never handed out: a seed ending in 05 gives 06 first. The last three bytes
// form one big-endian counter, so 12 ff ff is followed by 13 00 00, while ff ff ff wraps to zero
// without a carry into byte 12.
TEST(IdentifierGenerator, CountsInTheLastThreeBytesOnly) {
    struct {
        const char* name;
        UL seed;
        UL first, second;
    } cases[] = {
        {"plain", Bytes({0x05}), Bytes({0x06}), Bytes({0x07})},
        {"into byte 13", Bytes({0x12, 0xff, 0xfe}), Bytes({0x12, 0xff, 0xff}),
         Bytes({0x13, 0x00, 0x00})},
        {"wraps, byte 12 kept", Bytes({0x77, 0xff, 0xff, 0xfe}), Bytes({0x77, 0xff, 0xff, 0xff}),
         Bytes({0x77, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifierGenerator generator;
        generator.SeedWith(c.seed.bytes);
        UL first = c.first, second = c.second;
        // The seed's version and variant nibbles are forced.
        first.bytes[6] = second.bytes[6] = 0x41;
        // Only the high nibble is replaced, so the fill 0x11 becomes 0x41 in byte 6 and 0x81 in
        // byte 8.
        first.bytes[8] = second.bytes[8] = 0x81;
        EXPECT_EQ(Hex(generator.NextInstanceUID().bytes, 16), Hex(first.bytes, 16));
        EXPECT_EQ(Hex(generator.NextInstanceUID().bytes, 16), Hex(second.bytes, 16));
    }
}

TEST(IdentifierGenerator, RandomSeedsWithVersionAndVariantAndDistinctValues) {
    IdentifierGenerator a, b;
    // The seed is drawn lazily: it is still needed here, and the first NextInstanceUID supplies
    // it.
    EXPECT_TRUE(a.NeedsSeed());
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const UL value = a.NextInstanceUID();
        EXPECT_EQ(value.bytes[6] & 0xf0, 0x40);
        EXPECT_EQ(value.bytes[8] & 0xf0, 0x80);
        seen.insert(Hex(value.bytes, 16));
    }
    EXPECT_FALSE(a.NeedsSeed());
    EXPECT_EQ(seen.size(), 1000u);
    // Another object has its own random seed.
    EXPECT_EQ(seen.count(Hex(b.NextInstanceUID().bytes, 16)), 0u);
}

TEST(IdentifierGenerator, UmidsAndTheHeaderDrawOrder) {
    IdentifierGenerator generator;
    // The three counter bytes start at zero, so byte 15 of an identifier is simply the number of
    // its draw. With 46 draws it never carries.
    const uint8_t seed[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                              0xa8, 0xa9, 0xaa, 0xab, 0xac, 0x00, 0x00, 0x00};
    generator.SeedWith(seed);
    const MXFMux::HeaderIdentifiers ids = MXFMux::DrawHeaderIdentifiers(generator);
    // Draws 1 to 43 are the InstanceUIDs and identifiers, 44 and 45 the UMIDs.
    EXPECT_EQ(ids.identification.bytes[15], 1);
    EXPECT_EQ(ids.contentStorage.bytes[15], 2);
    EXPECT_EQ(ids.materialPackage.bytes[15], 4);
    EXPECT_EQ(ids.ancDescriptor.bytes[15], 7);
    EXPECT_EQ(ids.soundDescriptors[0].bytes[15], 9);
    EXPECT_EQ(ids.soundDescriptors[31].bytes[15], 40);
    EXPECT_EQ(ids.preface.bytes[15], 41);
    EXPECT_EQ(ids.productUID.bytes[15], 42);
    EXPECT_EQ(ids.generationUID.bytes[15], 43);
    EXPECT_EQ(Hex(ids.filePackageUMID, 16), "06 0a 2b 34 01 01 01 05 01 01 0d 23 13 00 00 01");
    EXPECT_EQ(ids.filePackageUMID[31], 44);
    EXPECT_EQ(ids.materialPackageUMID[31], 45);
    // The two UMIDs differ in the material number's last three bytes only.
    EXPECT_EQ(std::memcmp(ids.filePackageUMID, ids.materialPackageUMID, 29), 0);
    EXPECT_NE(std::memcmp(ids.filePackageUMID + 29, ids.materialPackageUMID + 29, 3), 0);
    for (int i = 32; i < 64; ++i) EXPECT_EQ(ids.filePackageUMID[i], 0) << i;
    EXPECT_EQ(Hex(ids.filePackageUMID + 16, 13), Hex(ids.identification.bytes, 13));
    // Draw 46 comes next, so the header took exactly 45. Adding or moving a draw in
    // DrawHeaderIdentifiers shifts the numbers checked above.
    EXPECT_EQ(generator.NextInstanceUID().bytes[15], 46);
}

}  // namespace
