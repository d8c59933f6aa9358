/*
 * Exercises the metadata sample in both directions: values set through its setters are encoded to
 * bytes, and bytes from the sample or from a bare encoder are decoded back and compared. The tests
 * also look at the sample config, where encoding and decoding leave the user data, the timecode,
 * the user bits and a table of statistics. Several tests finish by encoding a decoded sample again
 * and expecting identical bytes, which fixes the item order as well as the values. Others pin down
 * what is refused, what is replaced and what survives a decoding error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/media/userdata_encoder.h"
#include "framework/media/zel_metadata.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using KELIX::TIMECODEENTRY;

// Sets only the first of the six flags; the other five are zero. That flag is read back later as
// flags[0].
KELIX::TIMECODEENTRY Entry(std::uint32_t timecode, std::uint32_t userBits,
                           std::uint8_t dropFrame = 0) {
    TIMECODEENTRY entry;
    METADATASAMPLE::InitTimecodeEntry(entry, timecode, userBits, dropFrame, 0, 0, 0, 0, 0);
    return entry;
}

// Gives a sample enough to be encoded: frame number, nibble value, nibble flag and timecode entry
// 0. Tests call it first and then overwrite single values, so a refusal can be traced to the one
// value they changed.
void SetRequired(METADATASAMPLE& sample, std::uint32_t frame) {
    sample.SetFrameNumber(frame);
    sample.SetNibbleValue(0);
    sample.SetNibbleFlag(0);
    sample.SetTimecode(0, Entry(0x01020304, 0));
}

// Reads the config's statistics as 32-bit numbers. The config reports a length in bytes, hence the
// division by 4. A config without statistics gives an empty vector, which differs from nine zeros.
std::vector<std::uint32_t> Statistics(const METADATASAMPLE& sample) {
    const void* data = nullptr;
    std::uint64_t length = 0;
    if (!sample.GetSampleConfig().GetSampleStatistics(data, length)) return {};
    std::vector<std::uint32_t> values(length / 4);
    // Copied rather than cast, so the untyped pointer needs no particular alignment.
    std::memcpy(values.data(), data, values.size() * 4);
    return values;
}

TEST(ZelMetadata, EncodesTheFramePacketIntoTheSampleConfig) {
    METADATASAMPLE sample;
    SetRequired(sample, 1);
    const void* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_TRUE(sample.EncodeUserData(data, length));
    // Bytes 0, 2, 4 and 6 hold the frame number 1, with the name letters between them. Bytes 10
    // and 11 are the marker, here with nibble and flag 0. The item follows from byte 12: tag 1,
    // two zero bytes, the flag byte 0x80, then 0x81 to 0x84, the timecode bytes 1 to 4 with their
    // top bit set, each followed by a user-bits byte of 0.
    const Bytes expected = {0x00, 'Z',  0x00, 'E',  0x00, 'L',  0x01, 0x01, 0x80, 0x19, 0x80, 0x01,
                            0x01, 0x00, 0x00, 0x80, 0x81, 0x00, 0x82, 0x00, 0x83, 0x00, 0x84, 0x00};
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(data),
                    static_cast<const std::uint8_t*>(data) + length),
              expected);
    const void* held = nullptr;
    std::uint64_t heldLength = 0;
    ASSERT_TRUE(sample.GetSampleConfig().GetSampleUserData(held, heldLength));
    // Compares pointers, not contents: the encoder's result and the config's user data must be the
    // same buffer.
    EXPECT_EQ(held, data);
    std::uint32_t timecode = 0;
    ASSERT_TRUE(sample.GetSampleConfig().GetSampleTimecode(timecode));
    EXPECT_EQ(timecode, 0x01020304u);
}

TEST(ZelMetadata, RequiredValuesAndRefusals) {
    const void* data = nullptr;
    std::uint64_t length = 0;
    METADATASAMPLE noTimecode;
    noTimecode.SetFrameNumber(1);
    noTimecode.SetNibbleValue(0);
    noTimecode.SetNibbleFlag(0);
    // Entry 3 is present but entry 0 is not, so this shows that another entry cannot stand in for
    // entry 0.
    noTimecode.SetTimecode(3, Entry(0x01020304, 0));
    const std::uint8_t nine[9] = {};
    noTimecode.SetPlaneStatistics(0, nine);
    EXPECT_FALSE(noTimecode.EncodeUserData(data, length));
    // A refused encoding leaves the caller's pointer as it was, and the config below receives no
    // user data.
    EXPECT_EQ(data, nullptr);
    const void* held = nullptr;
    EXPECT_FALSE(noTimecode.GetSampleConfig().GetSampleUserData(held, length));

    // The flag is set but the nibble value is not; one of the pair is not enough.
    METADATASAMPLE noNibble;
    noNibble.SetFrameNumber(1);
    noNibble.SetNibbleFlag(0);
    noNibble.SetTimecode(0, Entry(0x01020304, 0));
    EXPECT_FALSE(noNibble.EncodeUserData(data, length));

    // A value the encoder refuses (a timecode byte of 0x80) fails the encoding.
    METADATASAMPLE badTimecode;
    SetRequired(badTimecode, 1);
    // Replaces the valid entry 0. The setter reports nothing; the refusal shows only when
    // encoding.
    badTimecode.SetTimecode(0, Entry(0x80000000, 0));
    EXPECT_FALSE(badTimecode.EncodeUserData(data, length));

    METADATASAMPLE tooHigh;
    SetRequired(tooHigh, 1);
    // 101 would fit into the seven bits the format has for a statistic, so this refusal comes from
    // a limit on the value and not from the width of the field.
    const std::uint8_t over[9] = {0, 0, 0, 0, 101, 0, 0, 0, 0};
    tooHigh.SetPlaneStatistics(0, over);
    EXPECT_FALSE(tooHigh.EncodeUserData(data, length));
}

TEST(ZelMetadata, SetTimecodeBeyondSevenChangesNothing) {
    METADATASAMPLE sample;
    // Entries run from 0 to 7. Checking all eight afterwards shows that number 8 is neither
    // clamped nor wrapped into another slot.
    sample.SetTimecode(8, Entry(0x01020304, 7));
    TIMECODEENTRY entry;
    for (int n = 0; n < 8; ++n) EXPECT_FALSE(sample.GetTimecode(n, entry)) << n;
}

TEST(ZelMetadata, RoundTripKeepsEveryValueAndStatisticsArePlaneMajor) {
    METADATASAMPLE source;
    SetRequired(source, 4711);
    source.SetNibbleValue(9);
    source.SetNibbleFlag(1);
    // Each timecode byte stays below 0x80, as the format requires, while the user bits may use all
    // eight bits of a byte.
    source.SetTimecode(0, Entry(0x10203040, 0xCAFEBABE, 1));
    source.SetTimecode(5, Entry(0x00010203, 0x11111111));
    // Statistic-major: statistic 1 of planes 1..3, then statistic 2, then 3.
    const std::uint8_t nine[9] = {11, 21, 31, 12, 22, 32, 13, 23, 33};
    source.SetPlaneStatistics(0, nine);
    const void* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_TRUE(source.EncodeUserData(data, length));
    // Output place 3 * p + s takes input place 3 * s + p, counting both from 0. For p = 0 and s =
    // 1, place 1 takes input place 3, which is 12.
    EXPECT_EQ(Statistics(source), (std::vector<std::uint32_t>{11, 12, 13, 21, 22, 23, 31, 32, 33}));

    // An own copy lets the target decode, and the last comparison run, without relying on the
    // source's buffer.
    const Bytes copy(static_cast<const std::uint8_t*>(data),
                     static_cast<const std::uint8_t*>(data) + length);
    METADATASAMPLE target;
    target.SetUserData(copy.data(), copy.size());
    std::uint32_t frame = 0;
    std::uint32_t nibble = 0;
    std::uint8_t flag = 0;
    ASSERT_TRUE(target.GetFrameNumber(frame));
    ASSERT_TRUE(target.GetNibbleValue(nibble));
    ASSERT_TRUE(target.GetNibbleFlag(flag));
    EXPECT_EQ(frame, 4711u);
    EXPECT_EQ(nibble, 9u);
    EXPECT_EQ(flag, 1u);
    TIMECODEENTRY entry;
    ASSERT_TRUE(target.GetTimecode(0, entry));
    EXPECT_EQ(entry.timecode, 0x10203040u);
    EXPECT_EQ(entry.userBits, 0xCAFEBABEu);
    EXPECT_EQ(entry.flags[0], 1);
    ASSERT_TRUE(target.GetTimecode(5, entry));
    EXPECT_EQ(entry.userBits, 0x11111111u);
    // Entries 0 and 5 were sent; the gap between them must stay undefined.
    EXPECT_FALSE(target.GetTimecode(1, entry));
    std::uint8_t stats[9];
    ASSERT_TRUE(target.GetPlaneStatistics(stats));
    EXPECT_EQ(0, std::memcmp(stats, nine, 9));
    std::uint8_t three[3];
    // Tag 31 is offered to the three-byte form too, which the record ignores.
    EXPECT_FALSE(target.GetFirstPlaneStatistics(three));
    EXPECT_EQ(Statistics(target), Statistics(source));
    std::uint32_t userBits = 0;
    // The config takes its user bits from entry 0, not from entry 5, which was sent later and
    // holds 0x11111111.
    ASSERT_TRUE(target.GetSampleConfig().GetSampleUserBits(userBits));
    EXPECT_EQ(userBits, 0xCAFEBABEu);

    // Re-encoding the decoded record gives the same bytes.
    const void* again = nullptr;
    std::uint64_t againLength = 0;
    ASSERT_TRUE(target.EncodeUserData(again, againLength));
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(again),
                    static_cast<const std::uint8_t*>(again) + againLength),
              copy);
}

TEST(ZelMetadata, DecodedExtrasSurviveReencoding) {
    // Builds the packet with the encoder directly, because it holds items that these tests do not
    // set through the sample.
    QXMetaData::USERDATAENCODER encoder;
    const std::uint8_t four[4] = {1, 2, 3, 4};
    const std::uint8_t three[3] = {7, 8, 9};
    // 127 is the largest value that survives, since the decoder masks these bytes to seven bits.
    const std::uint8_t eight[8] = {0, 1, 2, 3, 4, 5, 6, 127};
    // The && chain stops at the first refused call. The order of the calls is the order of the
    // items in the packet, and the comparison at the end depends on it.
    ASSERT_TRUE(encoder.BeginFramePacket(2) && encoder.SetFrameNibble(0, 0) &&
                encoder.PutTimecode(0, 0x01020304, 0, 0, 0, 0, 0, 0, 0) &&
                encoder.PutTimecodeExtension(6, four) && encoder.PutShortValue(0, four) &&
                encoder.PutFirstPlaneStatistics(0, three) && encoder.PutSevenBitBytes(eight) &&
                encoder.EndPacket());
    const Bytes bytes(encoder.GetData(), encoder.GetData() + encoder.GetSize());

    METADATASAMPLE sample;
    sample.SetUserData(bytes.data(), bytes.size());
    std::uint8_t got4[4];
    std::uint8_t got2[2];
    std::uint8_t got3[3];
    std::uint8_t got8[8];
    ASSERT_TRUE(sample.GetTimecodeExtension(6, got4));
    EXPECT_EQ(0, std::memcmp(got4, four, 4));
    ASSERT_TRUE(sample.GetShortValue(got2));
    // The short value is two bytes long, so only the first two of the four given to the encoder
    // come back.
    EXPECT_EQ(0, std::memcmp(got2, four, 2));
    ASSERT_TRUE(sample.GetFirstPlaneStatistics(got3));
    ASSERT_TRUE(sample.GetSevenBitBytes(got8));
    EXPECT_EQ(0, std::memcmp(got8, eight, 8));
    // Only the three-byte statistics: b0, 0, 0, b1, 0, 0, b2, 0, 0.
    EXPECT_EQ(Statistics(sample), (std::vector<std::uint32_t>{7, 0, 0, 8, 0, 0, 9, 0, 0}));

    const void* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_TRUE(sample.EncodeUserData(data, length));
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(data),
                    static_cast<const std::uint8_t*>(data) + length),
              bytes);
}

TEST(ZelMetadata, StatisticsFormsOverrideEachOther) {
    QXMetaData::USERDATAENCODER encoder;
    const std::uint8_t three[3] = {1, 2, 3};
    const std::uint8_t nine[9] = {4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Tag 31 after tag 18: only the nine-byte form stays defined.
    ASSERT_TRUE(encoder.BeginFramePacket(2) && encoder.SetFrameNibble(0, 0) &&
                encoder.PutFirstPlaneStatistics(0, three) && encoder.PutPlaneStatistics(0, nine) &&
                encoder.EndPacket());
    // Copied at once, because the same encoder builds another packet further down.
    const Bytes bytes(encoder.GetData(), encoder.GetData() + encoder.GetSize());
    KELIX::ZELMETADATA record;
    record.DecodeUserData(bytes.data(), bytes.size());
    std::uint8_t got3[3];
    std::uint8_t got9[9];
    EXPECT_FALSE(record.GetFirstPlaneStatistics(got3));
    ASSERT_TRUE(record.GetPlaneStatistics(got9));
    EXPECT_EQ(0, std::memcmp(got9, nine, 9));

    // Setting the nine values clears the three-byte form.
    METADATASAMPLE sample;
    // Loads the nine-byte form first, so that the next SetUserData has something to replace.
    sample.SetUserData(bytes.data(), bytes.size());
    ASSERT_TRUE(encoder.BeginFramePacket(2) && encoder.SetFrameNibble(0, 0) &&
                encoder.PutFirstPlaneStatistics(0, three) && encoder.EndPacket());
    const Bytes onlyThree(encoder.GetData(), encoder.GetData() + encoder.GetSize());
    // The second decode must drop the nine values from the first, or the three-byte form would not
    // be readable here.
    sample.SetUserData(onlyThree.data(), onlyThree.size());
    ASSERT_TRUE(sample.GetFirstPlaneStatistics(got3));
    sample.SetPlaneStatistics(0, nine);
    EXPECT_FALSE(sample.GetFirstPlaneStatistics(got3));
    EXPECT_TRUE(sample.GetPlaneStatistics(got9));
}

TEST(ZelMetadata, DecodingKeepsWhatCameBeforeAnError) {
    QXMetaData::USERDATAENCODER encoder;
    ASSERT_TRUE(encoder.BeginFramePacket(66) && encoder.SetFrameNibble(0, 0) &&
                encoder.PutTimecode(0, 0x01020304, 0, 0, 0, 0, 0, 0, 0) && encoder.EndPacket());
    Bytes bytes(encoder.GetData(), encoder.GetData() + encoder.GetSize());
    // The first packet is complete, so its values are reported before the loop meets the single
    // extra byte and fails.
    bytes.push_back(40);  // trailing bytes that cannot form a header
    KELIX::ZELMETADATA record;
    std::uint32_t frame = 0;
    record.DecodeUserData(bytes.data(), bytes.size());
    EXPECT_TRUE(record.GetFrameNumber(frame));
    EXPECT_EQ(frame, 66u);
    TIMECODEENTRY entry;
    EXPECT_TRUE(record.GetTimecode(0, entry));
    // A later decode starts from nothing.
    record.DecodeUserData(bytes.data(), 3);
    EXPECT_FALSE(record.GetFrameNumber(frame));
    record.Reset();
    EXPECT_FALSE(record.GetTimecode(0, entry));
}

}  // namespace
