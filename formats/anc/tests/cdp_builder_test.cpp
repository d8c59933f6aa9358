/*
 * Checks the packets CDPBUILDER makes byte by byte, and the order in which BYTEFIFO gives bytes
 * back. A packet has 9 leading bytes, then three-byte groups for the b and c counts, then 4
 * closing bytes. The builder keeps a sequence number from one packet to the next, so tests that
 * look at it depend on the order of their Build calls.
 */
#include "formats/anc/cdp_builder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Returns a copy of the packet, or an empty vector when the builder refuses the input.
std::vector<std::uint8_t> Build(CDPBUILDER& builder, std::uint8_t rate, std::uint32_t b,
                                std::uint32_t c, const std::vector<std::uint8_t>& captions) {
    const std::uint8_t* packet = nullptr;
    std::uint32_t length = 0;
    if (!builder.Build(rate, b, c, captions.data(), static_cast<std::uint32_t>(captions.size()),
                       &packet, &length))
        return {};
    return std::vector<std::uint8_t>(packet, packet + length);
}

TEST(CdpBuilderTest, SizesPerRateAndTheEmptyTriples) {
    // Each size is 13 plus 3 bytes for each pair: rate 3 has (4 + 44) / 2 = 24 pairs, so 13 + 72 =
    // 85, and byte 8 is 0xE0 + 24 = 0xF8.
    struct Case {
        std::uint8_t rate;
        std::uint32_t b, c, size;
    } cases[] = {{3, 4, 44, 85}, {4, 4, 36, 73}, {5, 4, 36, 73}, {1, 4, 46, 88},
                 {2, 4, 46, 88}, {6, 2, 22, 49}, {7, 2, 18, 43}, {8, 2, 18, 43}};
    for (const Case& c : cases) {
        CDPBUILDER builder;
        std::vector<std::uint8_t> p = Build(builder, c.rate, c.b, c.c, {});
        ASSERT_EQ(p.size(), c.size) << int(c.rate);
        EXPECT_EQ(p[0], 0x96);
        EXPECT_EQ(p[1], 0x69);
        EXPECT_EQ(p[2], c.size);
        EXPECT_EQ(p[3], c.rate * 16 + 0x0F);
        EXPECT_EQ(p[4], 0x41);
        EXPECT_EQ(p[7], 0x72);
        EXPECT_EQ(p[8], 0xE0 + c.b / 2 + c.c / 2);
        std::size_t at = 9;
        for (std::uint32_t i = 0; i < c.b / 2; ++i, at += 3) {
            EXPECT_EQ(p[at], i % 2 ? 0xFD : 0xFC);
            EXPECT_EQ(p[at + 1], 0x80);
            EXPECT_EQ(p[at + 2], 0x80);
        }
        for (std::uint32_t i = 0; i < c.c / 2; ++i, at += 3) {
            EXPECT_EQ(p[at], i % 2 ? 0xFB : 0xFA);
            EXPECT_EQ(p[at + 1], 0);
            EXPECT_EQ(p[at + 2], 0);
        }
        EXPECT_EQ(p[at], 0x74);
        // The last byte brings the sum of the whole packet to a multiple of 256.
        EXPECT_EQ(std::accumulate(p.begin(), p.end(), 0u) % 256, 0u);
    }
}

TEST(CdpBuilderTest, CaptionPairsInOrderAndTheSequenceRunsOnAndWraps) {
    CDPBUILDER builder;
    // Starting at the largest 16-bit value shows the wrap: this packet carries 0xFFFF near both
    // ends, the next carries 0, and the builder is then at 1.
    builder.SetSequence(0xFFFF);
    std::vector<std::uint8_t> p = Build(builder, 3, 4, 44, {0x94, 0x2C, 0x61, 0x62});
    ASSERT_EQ(p.size(), 85u);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 9, p.begin() + 15),
              (std::vector<std::uint8_t>{0xFC, 0x94, 0x2C, 0xFD, 0x61, 0x62}));
    EXPECT_EQ(p[5], 0xFF);
    EXPECT_EQ(p[6], 0xFF);
    EXPECT_EQ(p[82], 0xFF);
    EXPECT_EQ(p[83], 0xFF);
    p = Build(builder, 3, 4, 44, {0x20, 0x20});
    EXPECT_EQ(p[5], 0);
    EXPECT_EQ(p[6], 0);
    EXPECT_EQ(p[13], 0x80);  // the second pair is used up
    EXPECT_EQ(builder.Sequence(), 1);
}

TEST(CdpBuilderTest, OddCountsAndTooManyBytesAreRefused) {
    CDPBUILDER builder;
    // Each call breaks one rule: odd caption bytes, odd b, odd c, then 6 caption bytes where b
    // allows 4.
    EXPECT_TRUE(Build(builder, 3, 4, 44, {1, 2, 3}).empty());
    EXPECT_TRUE(Build(builder, 3, 3, 44, {}).empty());
    EXPECT_TRUE(Build(builder, 3, 4, 43, {}).empty());
    EXPECT_TRUE(Build(builder, 3, 4, 44, {1, 2, 3, 4, 5, 6}).empty());
    EXPECT_EQ(builder.Sequence(), 0);  // nothing built, nothing counted
}

TEST(ByteFifoTest, ReadsWhatWasAppendedInOrder) {
    BYTEFIFO fifo;
    EXPECT_TRUE(fifo.IsEmpty());
    const std::uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    fifo.Append(a, 3);
    fifo.Append(b, 2);
    std::uint8_t out[4] = {};
    EXPECT_EQ(fifo.Read(out, 4), 4u);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(fifo.Read(out, 4), 1u);
    EXPECT_EQ(out[0], 5);
    EXPECT_TRUE(fifo.IsEmpty());
    fifo.Append(a, 3);
    // Assign drops the 3 bytes still waiting, so the size is 2 and not 5.
    fifo.Assign(b, 2);
    EXPECT_EQ(fifo.Size(), 2u);
}

}  // namespace
