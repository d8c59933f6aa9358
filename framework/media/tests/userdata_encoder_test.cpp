/*
 * Drives encoders through whole units and compares the bytes they produce with values written by
 * hand, so an error shared with the decoder cannot cancel out. A unit is begun, has its header
 * completed, takes items and is ended; only a successful end makes the data available. Until then
 * the tests look at the unit under construction, which is how they show that a refused call adds
 * nothing. Beginning a new unit or setting the version drops the current one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/media/userdata_encoder.h"

namespace {

using QXMetaData::USERDATAENCODER;
using Bytes = std::vector<std::uint8_t>;

// Gives an empty vector as long as the unit is not finished, since GetData returns null until
// then.
Bytes Data(USERDATAENCODER& e) {
    const std::uint8_t* data = e.GetData();
    if (data == nullptr) return {};
    return Bytes(data, data + e.GetSize());
}

// Works on a unit still being built, whose name and length are not final yet.
Bytes Unit(USERDATAENCODER& e) {
    return Bytes(e.UnitBytes(), e.UnitBytes() + e.UnitSize());
}

// The frame packet of frame 1 with only timecode 0 = 01:02:03:04.
bool WriteSimpleFramePacket(USERDATAENCODER& e) {
    // The calls must run in this order, and && stops at the first one refused. On success the
    // encoder is left with a finished unit of 24 bytes, whichever version it was set to.
    return e.BeginFramePacket(1) && e.SetFrameNibble(0, 0) &&
           e.PutTimecode(0, 0x01020304, 0, 0, 0, 0, 0, 0, 0) && e.EndPacket();
}

TEST(UserDataEncoder, FramePacketWithOneTimecodeIsByteExact) {
    std::unique_ptr<USERDATAENCODER> e(USERDATAENCODER::Create());
    ASSERT_TRUE(e);
    ASSERT_TRUE(WriteSimpleFramePacket(*e));
    // The 12 header bytes are followed by one 12-byte item. Its tag is the timecode number plus 1,
    // and with user bits and flags all zero only the marker bits and the time itself show.
    const Bytes expected = {0x00, 'Z',  0x00, 'E',  0x00, 'L',  0x01, 0x01, 0x80, 0x19, 0x80, 0x01,
                            0x01, 0x00, 0x00, 0x80, 0x81, 0x00, 0x82, 0x00, 0x83, 0x00, 0x84, 0x00};
    EXPECT_EQ(Data(*e), expected);
    EXPECT_EQ(e->GetSize(), 24u);
    EXPECT_EQ(e->CurrentState(), USERDATAENCODER::Finished);
}

TEST(UserDataEncoder, VersionZeroUsesItsNameAndByteSevenLength) {
    USERDATAENCODER e;
    ASSERT_TRUE(e.SetVersion(0));
    EXPECT_STREQ(e.Name(), "VUR");
    ASSERT_TRUE(WriteSimpleFramePacket(e));
    const Bytes data = Data(e);
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(data[1], 'V');
    EXPECT_EQ(data[3], 'U');
    EXPECT_EQ(data[5], 'R');
    // The 12 payload bytes plus 4 give 0x10, and the two bytes of the length word stay zero.
    EXPECT_EQ(data[7], 0x10);
    EXPECT_EQ(data[8], 0x00);
    EXPECT_EQ(data[9], 0x00);
}

// Only version 0 changes the name; version 2 keeps the letter 'Z' and appears in byte 7.
TEST(UserDataEncoder, OtherNonZeroVersionsGoIntoByteSeven) {
    USERDATAENCODER e;
    ASSERT_TRUE(e.SetVersion(2));
    ASSERT_TRUE(WriteSimpleFramePacket(e));
    EXPECT_EQ(Data(e)[7], 2);
    EXPECT_EQ(Data(e)[1], 'Z');
}

TEST(UserDataEncoder, UnfinishedUnitHasNoDataAndKeepsPlaceholders) {
    USERDATAENCODER e;
    ASSERT_TRUE(e.BeginFramePacket(7));
    ASSERT_TRUE(e.SetFrameNibble(3, 5));
    EXPECT_EQ(e.GetData(), nullptr);
    EXPECT_EQ(e.GetSize(), 0u);
    const Bytes unit = Unit(e);
    ASSERT_EQ(unit.size(), 12u);
    // These bytes hold the place of the three name letters, which appear only in the finished
    // packet.
    EXPECT_EQ(unit[1], 0x7B);
    EXPECT_EQ(unit[3], 0x3F);
    EXPECT_EQ(unit[5], 0x7D);
    // Nibble 3, any non-zero flag counts as 1: 0x8001 | 0x300 | 0x4000.
    EXPECT_EQ(unit[10], 0xC3);
    EXPECT_EQ(unit[11], 0x01);
}

TEST(UserDataEncoder, RefusalsLeaveTheUnitUnchanged) {
    // The fifth value is 101, one above the highest plane statistic accepted.
    const std::uint8_t big[9] = {0, 0, 0, 0, 101, 0, 0, 0, 0};
    const std::uint8_t high[8] = {0, 0, 0x80, 0, 0, 0, 0, 0};
    // The array has 255 bytes, so the case with length 256 has to be refused before anything is
    // copied from it.
    const std::uint8_t bytes[255] = {};
    struct Case {
        const char* what;
        std::function<bool(USERDATAENCODER&)> call;
    };
    // Several cases sit right at a limit: timecodes are numbered 0 to 7, so 8 is refused, and
    // private number 191 would give tag 255, which is not a private tag. A time byte of 0x80 would
    // collide with the marker bit.
    const std::vector<Case> cases = {
        {"timecode byte 0x80",
         [](USERDATAENCODER& e) { return e.PutTimecode(0, 0x00800000, 0, 0, 0, 0, 0, 0, 0); }},
        {"timecode n 8",
         [](USERDATAENCODER& e) { return e.PutTimecode(8, 0x01020304, 0, 0, 0, 0, 0, 0, 0); }},
        {"timecode flag 2",
         [](USERDATAENCODER& e) { return e.PutTimecode(0, 0x01020304, 0, 0, 0, 2, 0, 0, 0); }},
        {"statistics 101", [&](USERDATAENCODER& e) { return e.PutPlaneStatistics(0, big); }},
        {"statistics n 1", [&](USERDATAENCODER& e) { return e.PutPlaneStatistics(1, bytes); }},
        {"seven-bit 0x80", [&](USERDATAENCODER& e) { return e.PutSevenBitBytes(high); }},
        {"private 191", [&](USERDATAENCODER& e) { return e.PutPrivate(191, bytes, 4); }},
        {"private length 0", [&](USERDATAENCODER& e) { return e.PutPrivate(0, bytes, 0); }},
        {"private length 256", [&](USERDATAENCODER& e) { return e.PutPrivate(0, bytes, 256); }},
        {"private null", [](USERDATAENCODER& e) { return e.PutPrivate(0, nullptr, 4); }},
        {"short value n 1", [&](USERDATAENCODER& e) { return e.PutShortValue(1, bytes); }},
        {"extension null", [](USERDATAENCODER& e) { return e.PutTimecodeExtension(0, nullptr); }},
        {"wide item in frame packet", [&](USERDATAENCODER& e) { return e.PutWide32(0, bytes); }},
        {"word B in frame packet", [](USERDATAENCODER& e) { return e.PutWordB(1); }},
        {"keyword in frame packet", [](USERDATAENCODER& e) { return e.PutKeyword("a"); }},
        {"end block of a packet", [](USERDATAENCODER& e) { return e.EndBlock(); }},
        {"nibble again", [](USERDATAENCODER& e) { return e.SetFrameNibble(0, 0); }},
        {"close wide header", [](USERDATAENCODER& e) { return e.CloseWideHeader(); }},
    };
    for (const Case& c : cases) {
        // Each case gets a new encoder, so no call depends on what an earlier case left behind.
        // The bytes are compared as well as the result, because a refusal after a partial write
        // would shift all items that follow.
        USERDATAENCODER e;
        ASSERT_TRUE(e.BeginFramePacket(9));
        ASSERT_TRUE(e.SetFrameNibble(0, 0));
        const Bytes before = Unit(e);
        EXPECT_FALSE(c.call(e)) << c.what;
        EXPECT_EQ(Unit(e), before) << c.what;
        EXPECT_EQ(e.CurrentState(), USERDATAENCODER::FramePacket) << c.what;
    }
}

TEST(UserDataEncoder, VersionZeroRefusesSevenBitBytesAndPlaneStatistics) {
    const std::uint8_t zeros[9] = {};
    USERDATAENCODER e;
    e.SetVersion(0);
    ASSERT_TRUE(e.BeginFramePacket(1));
    ASSERT_TRUE(e.SetFrameNibble(0, 0));
    EXPECT_FALSE(e.PutSevenBitBytes(zeros));
    EXPECT_FALSE(e.PutPlaneStatistics(0, zeros));
    // The same zeros pass in version 1, so the refusals above come from the version and not from
    // the values. Setting the version drops the open unit, so the packet has to be begun again.
    e.SetVersion(1);
    ASSERT_TRUE(e.BeginFramePacket(1));
    ASSERT_TRUE(e.SetFrameNibble(0, 0));
    EXPECT_TRUE(e.PutSevenBitBytes(zeros));
    EXPECT_TRUE(e.PutPlaneStatistics(0, zeros));
}

TEST(UserDataEncoder, AddCountsItsCallsWhetherOrNotTheyPass) {
    const std::uint8_t two[2] = {1, 2};
    USERDATAENCODER e;
    ASSERT_TRUE(e.BeginFramePacket(1));
    ASSERT_TRUE(e.SetFrameNibble(0, 0));
    // Add picks the item number itself. Only short value 0 exists, so the second call, which would
    // be number 1, is refused.
    EXPECT_TRUE(e.AddShortValue(two));
    EXPECT_FALSE(e.AddShortValue(two));
    // Timecodes go 0, 1, ...; a refused one still uses its number.
    EXPECT_TRUE(e.AddTimecode(0x01020304, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(e.AddTimecode(0x80000000, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(e.AddTimecode(0x01020304, 0, 0, 0, 0, 0, 0, 0));
    const Bytes unit = Unit(e);
    EXPECT_EQ(unit[12], 17);      // short value
    // The short value takes 3 bytes from offset 12, so the first timecode is at 15. The next one
    // follows 12 bytes later with tag 3: number 1 went to the refused call, and tag 2 does not
    // occur.
    EXPECT_EQ(unit[15], 1);       // timecode 0
    EXPECT_EQ(unit[15 + 12], 3);  // timecode 2
    // A new unit starts the counters again.
    ASSERT_TRUE(e.BeginFramePacket(2));
    ASSERT_TRUE(e.SetFrameNibble(0, 0));
    EXPECT_TRUE(e.AddShortValue(two));
}

TEST(UserDataEncoder, PacketLengthLimits) {
    std::uint8_t bytes[255];
    std::memset(bytes, 0x11, sizeof bytes);
    // Version 0: payload + 4 must fit one byte (251 bytes).
    USERDATAENCODER e;
    e.SetVersion(0);
    ASSERT_TRUE(e.BeginFramePacket(1));
    ASSERT_TRUE(e.SetFrameNibble(0, 0));
    // An item costs a tag and a length byte on top of its data. The Put calls accept more than the
    // packet can state; the limit shows up only in EndPacket, which leaves no data when it fails.
    ASSERT_TRUE(e.PutPrivate(0, bytes, 248));  // 250 bytes
    ASSERT_TRUE(e.PutWordA(7));                // 255 bytes
    EXPECT_FALSE(e.EndPacket());
    EXPECT_EQ(e.GetData(), nullptr);
    ASSERT_TRUE(e.BeginFramePacket(1));
    ASSERT_TRUE(e.SetFrameNibble(0, 0));
    ASSERT_TRUE(e.PutPrivate(0, bytes, 249));  // 251 bytes
    EXPECT_TRUE(e.EndPacket());
    EXPECT_EQ(Data(e)[7], 255);

    // Version 1: up to 0x3FFF bytes.
    USERDATAENCODER w;
    ASSERT_TRUE(w.BeginFramePacket(1));
    ASSERT_TRUE(w.SetFrameNibble(0, 0));
    // 64 items of 256 bytes make 0x4000, one byte too many. Below, 63 * 256 + 255 = 0x3FFF, which
    // doubled and combined with 0x8001 fills the length word to 0xFFFF.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(w.PutPrivate(0, bytes, 254));  // 64 * 256
    EXPECT_FALSE(w.EndPacket());
    ASSERT_TRUE(w.BeginFramePacket(1));
    ASSERT_TRUE(w.SetFrameNibble(0, 0));
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(w.PutPrivate(0, bytes, 254));
    ASSERT_TRUE(w.PutPrivate(0, bytes, 253));  // 0x3FFF bytes
    ASSERT_TRUE(w.EndPacket());
    EXPECT_EQ(Data(w)[8], 0xFF);
    EXPECT_EQ(Data(w)[9], 0xFF);
}

TEST(UserDataEncoder, WidePacketCarriesWideAndPrivateItems) {
    std::uint8_t wide64[64];
    std::uint8_t wide32[32];
    for (int i = 0; i < 64; ++i) wide64[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 32; ++i) wide32[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::uint8_t priv[3] = {9, 8, 7};
    USERDATAENCODER e;
    ASSERT_TRUE(e.BeginWidePacket(0xDEADBEEF));
    // Items are refused until CloseWideHeader has run, and the refused call does not disturb what
    // follows.
    EXPECT_FALSE(e.PutWide64(0, wide64));  // header still open
    ASSERT_TRUE(e.CloseWideHeader());
    EXPECT_TRUE(e.AddWide64(wide64));
    EXPECT_TRUE(e.AddWide64(wide64));
    // The two Add calls before used numbers 0 and 1, and there is no third 64-byte item.
    EXPECT_FALSE(e.AddWide64(wide64));
    EXPECT_TRUE(e.PutWide32(3, wide32));
    EXPECT_FALSE(e.PutTimecode(0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(e.PutPrivate(190, priv, 3));
    ASSERT_TRUE(e.EndPacket());
    const Bytes d = Data(e);
    // A 64-byte item takes 65 bytes with its tag, a 32-byte item 33, and the private item 2 + 3.
    // This fixes the tag offsets below at 12, 77, 142 and 175.
    ASSERT_EQ(d.size(), 12u + 65 + 65 + 33 + 5);
    EXPECT_EQ(d[0], 0xDE);
    EXPECT_EQ(d[2], 0xAD);
    EXPECT_EQ(d[4], 0xBE);
    EXPECT_EQ(d[6], 0xEF);
    EXPECT_EQ(d[10], 0x80);
    EXPECT_EQ(d[11], 0x01);
    EXPECT_EQ(d[12], 24);
    EXPECT_EQ(d[12 + 65], 25);
    // The tags are 24 plus the number for 64-byte items, 20 plus the number for 32-byte items and
    // 64 plus the number for private ones: 25, 23 and 254.
    EXPECT_EQ(d[12 + 130], 23);
    EXPECT_EQ(d[12 + 163], 254);
    EXPECT_EQ(d[12 + 164], 3);
}

TEST(UserDataEncoder, TextBlockLayout) {
    USERDATAENCODER e;
    ASSERT_TRUE(e.BeginTextBlock());
    ASSERT_TRUE(e.PutNamedValue("Key1", "a=b"));
    ASSERT_TRUE(e.PutKeyword("Flag"));
    // Keywords must not be empty or contain a space, and names must not be empty or contain '-'. A
    // value may hold '=', but not be null.
    EXPECT_FALSE(e.PutKeyword("two words"));
    EXPECT_FALSE(e.PutKeyword(""));
    EXPECT_FALSE(e.PutNamedValue("", "x"));
    EXPECT_FALSE(e.PutNamedValue("k-y", "x"));
    EXPECT_FALSE(e.PutNamedValue("k", nullptr));
    ASSERT_TRUE(e.EndBlock());
    // Both entries end with a zero byte, giving 9 + 6 = 15 bytes, or 21 with the block header. The
    // refused entries have left nothing in between.
    const std::string payload("Key1=a=b\0=Flag\0", 15);
    Bytes expected = {'Z', 1, 'E', 0, 'L', 21};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(Data(e), expected);
}

TEST(UserDataEncoder, ItemAndWordBlocks) {
    USERDATAENCODER e;
    // Numbers run from 0 to 31. Item blocks use type 2 plus the number and word blocks 34 plus the
    // number, so the two ranges meet without overlapping.
    EXPECT_FALSE(e.BeginItemBlock(32));
    ASSERT_TRUE(e.BeginItemBlock(0));
    // The type byte is already in place while the block is still open.
    EXPECT_EQ(Unit(e)[1], 2);
    EXPECT_TRUE(e.PutWordB(0x01020304));
    EXPECT_TRUE(e.PutWordA(5));
    EXPECT_FALSE(e.PutPrivate(0, reinterpret_cast<const std::uint8_t*>("x"), 1));
    ASSERT_TRUE(e.EndBlock());
    // Two 5-byte items and the 6-byte header give the size 16.
    EXPECT_EQ(Data(e), (Bytes{'Z', 2, 'E', 0, 'L', 16, 29, 1, 2, 3, 4, 19, 0, 0, 0, 5}));

    EXPECT_FALSE(e.BeginWordBlock(32));
    EXPECT_FALSE(e.BeginWordBlock(-1));
    ASSERT_TRUE(e.BeginWordBlock(31));
    // A word block accepts word B but not word A, while the item block above took both.
    EXPECT_FALSE(e.PutWordA(1));
    EXPECT_TRUE(e.PutWordB(1));
    ASSERT_TRUE(e.EndBlock());
    EXPECT_EQ(Data(e)[1], 65);
}

TEST(UserDataEncoder, NestedPacketsMustBeWholeAndMatchTheVersion) {
    USERDATAENCODER inner;
    ASSERT_TRUE(WriteSimpleFramePacket(inner));
    const Bytes packet = Data(inner);

    USERDATAENCODER e;
    ASSERT_TRUE(e.BeginItemBlock(4));
    // The size passed must match what the packet's own header states: one byte less, one byte
    // more, and a piece shorter than the header are all refused. The block stays usable, so the
    // exact packet can still be added.
    EXPECT_FALSE(e.PutNestedFramePacket(packet.data(), packet.size() - 1));
    EXPECT_FALSE(e.PutNestedFramePacket(packet.data(), 11));
    EXPECT_FALSE(e.PutNestedFramePacket(nullptr, 24));
    Bytes longer = packet;
    longer.push_back(0);
    EXPECT_FALSE(e.PutNestedFramePacket(longer.data(), longer.size()));
    EXPECT_TRUE(e.PutNestedFramePacket(packet.data(), packet.size()));
    ASSERT_TRUE(e.EndBlock());
    const Bytes d = Data(e);
    ASSERT_EQ(d.size(), 6u + 1 + 24);
    EXPECT_EQ(d[1], 6);
    // The packet follows its tag 28 unchanged, so it starts at offset 7.
    EXPECT_EQ(d[6], 28);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), d.begin() + 7));

    // A version-0 encoder refuses a version-1 packet.
    USERDATAENCODER old;
    // The version is set before the block is begun, since setting it later would drop the block.
    old.SetVersion(0);
    ASSERT_TRUE(old.BeginItemBlock(0));
    EXPECT_FALSE(old.PutNestedWidePacket(packet.data(), packet.size()));
}

TEST(UserDataEncoder, SetVersionDiscardsTheUnit) {
    USERDATAENCODER e;
    ASSERT_TRUE(WriteSimpleFramePacket(e));
    ASSERT_NE(e.GetData(), nullptr);
    // A new encoder already writes version 1, so even setting the same version again discards the
    // finished packet.
    EXPECT_TRUE(e.SetVersion(1));
    EXPECT_EQ(e.GetData(), nullptr);
    EXPECT_EQ(e.CurrentState(), USERDATAENCODER::None);
    EXPECT_EQ(e.UnitSize(), 0u);
}

}  // namespace
