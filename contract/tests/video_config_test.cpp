/*
 * Tests a video configuration as a set of optional members that can be set, copied, merged and
 * parsed from text. One helper sets the members and another counts how many report themselves
 * defined, so a copy or merge that forgets one shows up as a wrong count. Spot checks on values
 * then catch members that arrive defined but wrong. CopyFrom replaces the whole target, undefined
 * members included, while MergeFrom fills gaps only. The buffer tests make sure that copies do not
 * depend on the life of their source.
 */
#include "contract/video_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using VIDCONFIG::VIDEOCONFIG;

// Sets every member of a configuration to distinct values.
void SetAll(ICodecVideoConfig& c) {
    // A new member needs a setter here, a getter in DefinedCount and a higher kMembers; the three
    // must stay in step.
    c.SetDimensions(1920, 1080);
    c.SetMovieDimensions(1440, 1080);
    c.SetRotation(CODEC::ROTATE_CLOCKWISE);
    c.SetBox(1, 2, 3, 4);
    c.SetBox2(5, 6, 7, 8);
    c.SetShortQuad1(9, 10, 11, 12);
    c.SetShortQuad2(13, 14, 15, 16);
    c.SetShortQuad3(17, 18, 19, 20);
    c.SetRatio(16, 9);
    c.SetPixelAspect(4, 3);
    c.SetImageAspect(16, 9);
    c.SetPair(21, 22);
    c.SetInteger(23);
    c.SetInterlaced(true);
    c.SetFlag2(true);
    // False is a defined value like any other, so this flag counts towards the total.
    c.SetFlag3(false);
    c.SetFlag4(true);
    c.SetFlag5(false);
    c.SetBitRate(8000000);
    c.SetGopSize(12);
    c.SetGopStructure(CODEC::GOPSTRUCTURE_IBBP);
    c.SetVariableGop(true);
    c.SetVariableBitRate(false);
    c.SetFlag6(true);
    c.SetUnsigned2(24);
    c.SetUnsigned3(25);
    c.SetUnsigned4(26);
    c.SetUnsigned64(0x1234567890ull);
    // The length of 4 leaves out the terminating zero of the literal.
    c.SetCodecConfig("avcC", 4);
    c.SetData2("av01", 4);
    c.SetUnsignedQuad(27, 28, 29, 30);
    c.SetBytePair(31, 32);
    c.SetVideoType(CODEC::VIDEOTYPE_H264);
    c.SetAlpha(true);
    c.SetColourStandard(CODEC::COLOURSTANDARD_BT709);
}

// How many members report themselves defined.
int DefinedCount(const ICodecVideoConfig& c) {
    // Scratch outputs shared by the getters. They are overwritten again and again, and only the
    // returned flags matter.
    std::int32_t i[4];
    std::uint32_t u[4];
    std::uint16_t s[4];
    std::uint8_t b8[2];
    std::int64_t i64;
    std::uint64_t u64;
    bool b;
    const void* data;
    std::uint64_t length;
    CODEC::VIDEOTYPE type;
    CODEC::ColourStandard colour;
    const bool defined[] = {
        c.GetDimensions(i[0], i[1]),
        c.GetMovieDimensions(i[0], i[1]),
        c.GetRotation(u[0]),
        c.GetBox(i[0], i[1], i[2], i[3]),
        c.GetBox2(i[0], i[1], i[2], i[3]),
        c.GetShortQuad1(s[0], s[1], s[2], s[3]),
        c.GetShortQuad2(s[0], s[1], s[2], s[3]),
        c.GetShortQuad3(s[0], s[1], s[2], s[3]),
        c.GetRatio(i[0], i[1]),
        c.GetPixelAspect(i[0], i[1]),
        c.GetImageAspect(i[0], i[1]),
        c.GetPair(i[0], i[1]),
        c.GetInteger(i[0]),
        c.GetInterlaced(b),
        c.GetFlag2(b),
        c.GetFlag3(b),
        c.GetFlag4(b),
        c.GetFlag5(b),
        c.GetBitRate(i64),
        c.GetGopSize(i[0]),
        c.GetGopStructure(i[0]),
        c.GetVariableGop(b),
        c.GetVariableBitRate(b),
        c.GetFlag6(b),
        c.GetUnsigned2(u[0]),
        c.GetUnsigned3(u[0]),
        c.GetUnsigned4(u[0]),
        c.GetUnsigned64(u64),
        c.GetCodecConfig(data, length),
        c.GetData2(data, length),
        c.GetUnsignedQuad(u[0], u[1], u[2], u[3]),
        c.GetBytePair(b8[0], b8[1]),
        c.GetVideoType(type),
        c.GetAlpha(b),
        c.GetColourStandard(colour),
    };
    int n = 0;
    for (bool d : defined) n += d ? 1 : 0;
    return n;
}

// The number of setters called in SetAll and of getters listed in DefinedCount.
constexpr int kMembers = 35;

TEST(VideoConfig, NewConfigurationDefinesNothing) {
    VIDEOCONFIG c;
    std::int32_t w = 1, h = 1;
    EXPECT_FALSE(c.GetDimensions(w, h));
    EXPECT_EQ(DefinedCount(c), 0);
    SetAll(c);
    EXPECT_EQ(DefinedCount(c), kMembers);
    c.Reset();
    EXPECT_EQ(DefinedCount(c), 0);
}

TEST(VideoConfig, CopyFromTakesExactlyWhatTheSourceDefines) {
    VIDEOCONFIG source;
    source.SetDimensions(720, 576);
    VIDEOCONFIG c;
    SetAll(c);
    c.CopyFrom(&source);
    // The target had all 35 members defined and ends with one, so members the source leaves
    // undefined are cleared and not kept.
    EXPECT_EQ(DefinedCount(c), 1);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(c.GetDimensions(w, h));
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);

    VIDEOCONFIG full;
    SetAll(full);
    c.CopyFrom(&full);
    EXPECT_EQ(DefinedCount(c), kMembers);
    std::uint16_t a, b, cc, d;
    EXPECT_TRUE(c.GetShortQuad3(a, b, cc, d));
    // Checks the last of four values in one of three similar members, where a mixed-up copy would
    // be easy to miss.
    EXPECT_EQ(d, 20);
    CODEC::ColourStandard colour;
    EXPECT_TRUE(c.GetColourStandard(colour));
    EXPECT_EQ(colour, CODEC::COLOURSTANDARD_BT709);
}

TEST(VideoConfig, MergeFromFillsOnlyUndefinedMembers) {
    VIDEOCONFIG source;
    source.SetDimensions(1280, 720);
    source.SetBitRate(1000);
    source.SetShortQuad1(1, 1, 1, 1);
    VIDEOCONFIG c;
    // Defined on both sides with different values: the target's 5000 must win over the source's
    // 1000.
    c.SetBitRate(5000);
    c.MergeFrom(&source);
    std::int32_t w = 0, h = 0;
    std::int64_t rate = 0;
    EXPECT_TRUE(c.GetDimensions(w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_TRUE(c.GetBitRate(rate));
    EXPECT_EQ(rate, 5000);
    // Dimensions and the short quad come from the source and the bit rate was already there, which
    // makes three.
    EXPECT_EQ(DefinedCount(c), 3);

    VIDEOCONFIG full;
    SetAll(full);
    VIDEOCONFIG empty;
    empty.MergeFrom(&full);
    EXPECT_EQ(DefinedCount(empty), kMembers);
}

// A configuration handed itself keeps what it defines: a copy would
// otherwise reset the very members it is about to read.
TEST(VideoConfig, CopyOrMergeOntoItselfKeepsEverything) {
    VIDEOCONFIG c;
    SetAll(c);
    // Replaces the four-byte buffer from SetAll with 600 bytes, so the self-copy is also tried on
    // a large block whose contents can be compared.
    std::vector<char> bytes(600, 'x');
    ASSERT_TRUE(c.SetCodecConfig(bytes.data(), bytes.size()));
    c.CopyFrom(&c);
    EXPECT_EQ(DefinedCount(c), kMembers);
    c.MergeFrom(&c);
    EXPECT_EQ(DefinedCount(c), kMembers);
    const void* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_TRUE(c.GetCodecConfig(data, length));
    ASSERT_EQ(length, bytes.size());
    EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);

    c.CopyFrom(nullptr);
    EXPECT_EQ(DefinedCount(c), 0) << "a null source copies nothing after the reset";
}

TEST(VideoConfig, BoxAndRatioTexts) {
    struct Case {
        const char* text;
        bool result;
        bool defined;
        std::int32_t v[4];
    };
    // Empty fields read as zero, so three commas alone give a box of zeros. Empty or null text is
    // accepted but leaves the box undefined, while a wrong field count, a stray character, a sign
    // or 5001 is rejected.
    const Case boxes[] = {
        {"0,0,1920,1080", true, true, {0, 0, 1920, 1080}},
        {",,,", true, true, {0, 0, 0, 0}},
        {"", true, false, {}},
        {nullptr, true, false, {}},
        {"0,0,1920,1080,", false, false, {}},
        {"0,0,5001,1", false, false, {}},
        {"0,0,1920", false, false, {}},
        {"0,0,19a0,1", false, false, {}},
        {" 0,0,1,1", false, false, {}},
        {"0,0,-1,1", false, false, {}},
    };
    for (const Case& c : boxes) {
        VIDEOCONFIG config;
        // Defines a box first, so a false from GetBox proves that the text cleared the old value
        // and did not merely fail to set a new one.
        config.SetBox(9, 9, 9, 9);
        // The null case needs a substitute text, because streaming a null character pointer is
        // undefined behaviour.
        EXPECT_EQ(config.SetBoxText(c.text), c.result) << (c.text ? c.text : "null");
        std::int32_t v[4];
        EXPECT_EQ(config.GetBox(v[0], v[1], v[2], v[3]), c.defined);
        if (c.defined) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]);
        }
    }
    // The ratio follows the same pattern with a slash: a missing first number reads as 0, and a
    // third field is an error. No entry is null, so the text can be streamed directly.
    const Case ratios[] = {
        {"16/9", true, true, {16, 9}}, {"/9", true, true, {0, 9}},   {"16/9/1", false, false, {}},
        {"16:9", false, false, {}},    {"6000/1", false, false, {}}, {" 16/9", false, false, {}},
    };
    for (const Case& c : ratios) {
        VIDEOCONFIG config;
        EXPECT_EQ(config.SetRatioText(c.text), c.result) << c.text;
        std::int32_t a = -1, b = -1;
        EXPECT_EQ(config.GetRatio(a, b), c.defined) << c.text;
        if (c.defined) {
            EXPECT_EQ(a, c.v[0]);
            EXPECT_EQ(b, c.v[1]);
        }
    }
}

TEST(VideoConfig, CopiesOwnTheirCodecConfiguration) {
    std::vector<char> bytes(600);
    // The cast wraps after 256 values, so the pattern repeats across the 600 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    auto source = std::make_unique<VIDEOCONFIG>();
    source->SetCodecConfig(bytes.data(), bytes.size());
    VIDEOCONFIG copy(*source);
    // Builds a configuration from a pointer to the source, as a second way of copying beside the
    // copy constructor.
    VIDEOCONFIG received = VIDEOCONFIG::ConstructFrom(source.get());
    // Both results are read after the source is gone, so each must hold its own bytes.
    source.reset();
    for (const VIDEOCONFIG* c : {&copy, &received}) {
        const void* data = nullptr;
        std::uint64_t length = 0;
        EXPECT_TRUE(c->GetCodecConfig(data, length));
        ASSERT_EQ(length, bytes.size());
        EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);
    }
}

TEST(VideoConfig, ADefinedEmptyBufferCopiesAsDefined) {
    VIDEOCONFIG source;
    // Null with length zero defines an empty buffer, whereas null with a non-zero length leaves a
    // byte array undefined.
    source.SetData2(nullptr, 0);
    VIDEOCONFIG c;
    c.CopyFrom(&source);
    // Non-null and non-zero starting values show that Get really writes null and 0.
    const void* data = &c;
    std::uint64_t length = 9;
    EXPECT_TRUE(c.GetData2(data, length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

}  // namespace
