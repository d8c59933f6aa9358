/*
 * Feeds byte sequences to the decoder and compares both the result and the exact list of listener
 * calls, which a recorder logs as text lines. Packet, Block and Join assemble the input, and
 * Decode runs one entry point on a fresh decoder. The lines count as much as the result, because a
 * decode that fails on an item has already reported what came before it and still closes the list
 * and packet it opened. Tests that need state kept between calls, or several listeners, work on a
 * decoder object directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/media/tests/userdata_recorder.h"
#include "framework/media/userdata_decoder.h"
#include "framework/media/userdata_encoder.h"

namespace {

using QXMetaData::USERDATADECODER;
using QXMetaData::USERDATAENCODER;
using userdata_test::Recorder;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The even bytes 0 to 6 hold the frame number 1, between them stand the name letters, and byte 7
// is version 1. The word 0x8019 is 12 payload bytes doubled, with 0x8001 set. The payload is a
// single item with tag 1, timecode 0, whose time bytes carry 0x80 as a marker: 0x81 to 0x84 read
// as 01020304.
const Bytes kFramePacket = {0x00, 'Z',  0x00, 'E',  0x00, 'L',  0x01, 0x01, 0x80, 0x19, 0x80, 0x01,
                            0x01, 0x00, 0x00, 0x80, 0x81, 0x00, 0x82, 0x00, 0x83, 0x00, 0x84, 0x00};

// A packet of the given name, version byte and payload (version-1 length word).
Bytes Packet(const char* name, std::uint8_t version, const Bytes& payload, std::uint32_t header = 1,
             std::uint16_t marker = 0x8001) {
    // Doubling puts the size into bits 1 to 14, between the two bits set by 0x8001, so payloads
    // must not exceed 0x3FFF bytes. An empty payload gives 0x8001.
    const std::uint32_t word = static_cast<std::uint32_t>(payload.size() * 2) | 0x8001;
    // The 32-bit header value is spread over the even bytes, high byte first, with the three name
    // letters between them. Length word and marker follow, both high byte first.
    Bytes p = {static_cast<std::uint8_t>(header >> 24), static_cast<std::uint8_t>(name[0]),
               static_cast<std::uint8_t>(header >> 16), static_cast<std::uint8_t>(name[1]),
               static_cast<std::uint8_t>(header >> 8),  static_cast<std::uint8_t>(name[2]),
               static_cast<std::uint8_t>(header),       version,
               static_cast<std::uint8_t>(word >> 8),    static_cast<std::uint8_t>(word),
               static_cast<std::uint8_t>(marker >> 8),  static_cast<std::uint8_t>(marker)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The stated size includes the 6 header bytes and is split over offsets 3 and 5: a 5-byte payload
// gives 0 and 11. Sizes above 65535 do not fit.
Bytes Block(std::uint8_t type, const Bytes& payload) {
    const std::size_t size = payload.size() + 6;
    Bytes b = {
        'Z', type, 'E', static_cast<std::uint8_t>(size >> 8), 'L', static_cast<std::uint8_t>(size)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The first argument is taken by value, so the caller's bytes stay unchanged and the same constant
// can be passed twice.
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Selects which of the decoder's four entry points Decode calls.
enum class Kind { Reserved, Wide, Frame, Blocks };

// Each line in calls ends with the stream number in brackets, followed by "@" and the position
// when positions are switched on.
struct Outcome {
    bool result;
    Lines calls;
};

// Decodes a heap copy of exactly the given size, so a read past the end is
// caught by the address sanitizer build of these tests.
Outcome Decode(Kind kind, const Bytes& bytes, bool positions = false) {
    std::unique_ptr<USERDATADECODER> decoder(USERDATADECODER::Create());
    Recorder recorder;
    recorder.withPositions = positions;
    decoder->AddHandler(&recorder);
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    bool result = false;
    // With positions on, the base is 100 instead of 0, so an expected "@112" shows that the
    // decoder adds the offset 12 to the base it was given. The stream number 5 is passed in each
    // case.
    switch (kind) {
        case Kind::Reserved:
            result =
                decoder->DecodeReservedPackets(positions ? 100 : 0, 5, copy.get(), bytes.size());
            break;
        case Kind::Wide:
            result = decoder->DecodeWidePackets(positions ? 100 : 0, 5, copy.get(), bytes.size());
            break;
        case Kind::Frame:
            result = decoder->DecodeFramePackets(positions ? 100 : 0, 5, copy.get(), bytes.size());
            break;
        case Kind::Blocks:
            result = decoder->DecodeBlocks(positions ? 100 : 0, 5, copy.get(), bytes.size());
            break;
    }
    return {result, recorder.calls};
}

TEST(UserDataDecoder, FramePacketReportsItsItems) {
    const Outcome run = Decode(Kind::Frame, kFramePacket, true);
    EXPECT_TRUE(run.result);
    // The header calls carry the packet's start, 100. The list begins behind the 12-byte header at
    // 112, the timecode is reported at 113, behind its tag byte, and both end calls carry 124, the
    // end of the 24 bytes.
    EXPECT_EQ(run.calls,
              (Lines{"FrameNumber 1 [5] @100", "FrameNibble 0 0 [5] @100",
                     "ItemListBegin 0 [5] @112", "Timecode 0 01020304 00000000 000000 [5] @113",
                     "ItemListEnd 0 [5] @124", "FramePacketEnd [5] @124"}));
}

// Both packet kinds share the header layout, so the header is accepted and its number reported as
// the wide header value. Tag 1 is then refused in a wide packet, yet the list and the packet are
// still closed with their end calls.
TEST(UserDataDecoder, WideDecodingOfAFramePacketFailsAtTheTimecode) {
    const Outcome run = Decode(Kind::Wide, kFramePacket);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.calls, (Lines{"WidePacketBegin 1 [5]", "WidePacketMarker [5]",
                                "ItemListBegin 0 [5]", "ItemListEnd 0 [5]", "WidePacketEnd [5]"}));
}

// The input is one that frame decoding accepts, so the refusal does not come from damaged bytes.
TEST(UserDataDecoder, ReservedPacketsAreAlwaysRefusedSilently) {
    const Outcome run = Decode(Kind::Reserved, kFramePacket);
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.calls.empty());
}

TEST(UserDataDecoder, NullOrEmptyInputFailsWithoutCalls) {
    USERDATADECODER decoder;
    Recorder recorder;
    decoder.AddHandler(&recorder);
    // A null pointer with a plausible length and a real pointer with length 0 are tried
    // separately, since either alone must be enough to refuse.
    EXPECT_FALSE(decoder.DecodeFramePackets(0, 0, nullptr, 24));
    EXPECT_FALSE(decoder.DecodeFramePackets(0, 0, kFramePacket.data(), 0));
    EXPECT_FALSE(decoder.DecodeBlocks(0, 0, nullptr, 6));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(UserDataDecoder, PacketSequences) {
    const Bytes two = Join(kFramePacket, kFramePacket);
    Outcome run = Decode(Kind::Frame, two);
    EXPECT_TRUE(run.result);
    // The first packet makes 6 calls and the second only 5. Its list begins at index 7, so a
    // single header call precedes it instead of two. The list number goes on to 1 within the same
    // decode call.
    EXPECT_EQ(run.calls.size(), 11u);
    EXPECT_EQ(run.calls[7], "ItemListBegin 1 [5]");

    // Five trailing bytes cannot hold a 12-byte header. The whole packet before them has been
    // reported by then, so the calls stay although the result is false.
    run = Decode(Kind::Frame, Join(kFramePacket, Bytes{0, 'Z', 0, 'E', 0}));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.calls.size(), 6u);
    EXPECT_EQ(run.calls.back(), "FramePacketEnd [5]");
}

TEST(UserDataDecoder, HeaderChecks) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool result;
    };
    // Each variant changes the valid packet in as few bytes as its case needs, so a refusal can be
    // traced to that change.
    Bytes version2 = kFramePacket;
    version2[7] = 2;
    Bytes badName = kFramePacket;
    badName[3] = 'X';
    Bytes badMarker = kFramePacket;
    badMarker[11] = 0x00;
    // Version 0 is recognised by its name and keeps its length in byte 7 as payload plus 4: 12 + 4
    // = 16. The length word must then be zero, which is why setting byte 9 to 1 is refused further
    // down, as is a byte 7 below 4.
    Bytes oldStyle = kFramePacket;
    oldStyle[1] = 'V';
    oldStyle[3] = 'U';
    oldStyle[5] = 'R';
    oldStyle[7] = 16;
    oldStyle[8] = 0;
    oldStyle[9] = 0;
    Bytes oldShort = oldStyle;
    oldShort[7] = 3;
    Bytes oldWithWord = oldStyle;
    oldWithWord[9] = 1;
    const Case cases[] = {
        {"ZEL version 2", version2, false},         {"wrong name", badName, false},
        {"marker without bit 0", badMarker, false}, {"VUR version 0", oldStyle, true},
        {"VUR length below 4", oldShort, false},    {"VUR with length word", oldWithWord, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(Kind::Frame, c.bytes).result, c.result) << c.what;
}

TEST(UserDataDecoder, ItemRules) {
    struct Case {
        const char* what;
        Bytes payload;
        bool result;
        Lines items;  // calls between ItemListBegin and ItemListEnd
    };
    // The byte 0xA1 is the marker 0x80 plus 0x21, whose two set bits give the flags 100001. After
    // it, marked time bytes alternate with user bytes, so 0x11, 0x22, 0x33 and 0x44 join to
    // 11223344.
    const Bytes timecode = {1, 0x00, 0x00, 0xA1, 0x81, 0x11, 0x82, 0x22, 0x83, 0x33, 0x84, 0x44};
    Bytes timecodeByte0 = timecode;
    timecodeByte0[1] = 1;
    Bytes timecodeMarker = timecode;
    // Index 8 is the third time byte, 0x83; without 0x80 its value is still 3, but the item is
    // refused.
    timecodeMarker[8] = 0x03;
    // The tag selects kind and number together: 16 is extension 7 and 254 is private item 190,
    // from 254 - 64. Marker bits are stripped before reporting, so 0xE4 becomes 0x64. One plane
    // statistics item causes two calls, the second with its first three values. Tag 255 is skipped
    // by its length byte, while tags 32 and 40 end the decode.
    const Case cases[] = {
        {"filler", {0, 0}, true, {}},
        {"tag 255 skipped", {255, 3, 1, 2, 3}, true, {}},
        {"tag 40 fails", {40}, false, {}},
        {"tag 32 fails", {32, 0, 0, 0, 0}, false, {}},
        {"timecode flags and user bits",
         timecode,
         true,
         {"Timecode 0 01020304 11223344 100001 [5]"}},
        {"timecode byte 0 not 0", timecodeByte0, false, {}},
        {"timecode without marker bit", timecodeMarker, false, {}},
        {"extension 7", {16, 1, 2, 3, 4}, true, {"TimecodeExtension 7 01020304 [5]"}},
        {"short value", {17, 0xAB, 0xCD}, true, {"ShortValue 0 abcd [5]"}},
        {"word A", {19, 0, 0, 1, 2}, true, {"WordA 258 [5]"}},
        {"word B", {29, 0, 0, 0, 9}, true, {"WordB 9 [5]"}},
        {"seven-bit bytes",
         {30, 0x80, 0x81, 0xFF, 0x7F, 0, 1, 2, 3},
         true,
         {"SevenBitBytes 00017f7f00010203 [5]"}},
        {"plane statistics",
         {31, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0xE4},
         true,
         {"PlaneStatistics 0 010203040506070864 [5]", "FirstPlaneStatistics 0 010203 [5]"}},
        {"plane statistics without marker",
         {31, 0x81, 0x82, 0x03, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89},
         false,
         {}},
        {"private 0", {64, 2, 0xAA, 0xBB}, true, {"Private 0 aabb [5]"}},
        {"private 190 empty", {254, 0}, true, {"Private 190  [5]"}},
        {"wide item refused", {20}, false, {}},
        {"nested refused", {28}, false, {}},
    };
    for (const Case& c : cases) {
        const Outcome run = Decode(Kind::Frame, Packet("ZEL", 1, c.payload));
        EXPECT_EQ(run.result, c.result) << c.what;
        // Three calls precede the items and two follow them. With fewer than five calls, the
        // iterator range below would be invalid.
        ASSERT_GE(run.calls.size(), 5u) << c.what;
        const Lines items(run.calls.begin() + 3, run.calls.end() - 2);
        EXPECT_EQ(items, c.items) << c.what;
    }
}

// The leading 0 is a filler byte, and the private item follows it. Although a base position is
// given, the line shows "@?", unlike the timecode line, which carries a number.
TEST(UserDataDecoder, PrivateItemsHaveNoPosition) {
    const Outcome run = Decode(Kind::Frame, Packet("ZEL", 1, {0, 64, 1, 7}), true);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.calls[3], "Private 0 07 [5] @?");
}

TEST(UserDataDecoder, WidePacketItems) {
    // Tag 20 is 32-byte item 0, tag 25 is 64-byte item 1, and tag 100 is private item 100 - 64 =
    // 36 with one byte. Three calls open the packet and two close it, so three items make 8.
    Bytes payload = {20};
    for (int i = 0; i < 32; ++i) payload.push_back(static_cast<std::uint8_t>(i));
    payload.push_back(25);
    for (int i = 0; i < 64; ++i) payload.push_back(0xEE);
    payload.insert(payload.end(), {100, 1, 0x42});
    const Outcome run = Decode(Kind::Wide, Packet("ZEL", 1, payload, 0xCAFEF00D));
    EXPECT_TRUE(run.result);
    ASSERT_EQ(run.calls.size(), 8u);
    EXPECT_EQ(run.calls[0], "WidePacketBegin 3405705229 [5]");
    // Only the start of the line is compared, because the whole data follows in it.
    EXPECT_EQ(run.calls[3].substr(0, 9), "Wide32 0 ");
    EXPECT_EQ(run.calls[4].substr(0, 9), "Wide64 1 ");
    EXPECT_EQ(run.calls[5], "WidePrivate 36 42 [5]");
}

TEST(UserDataDecoder, TextBlocks) {
    // The explicit length keeps the zero bytes, at which a plain literal would end. An entry is
    // split at its first '=', so the value may contain more of them; an entry that starts with '='
    // is a keyword.
    const std::string text("a=b=c\0=Flag\0", 12);
    Outcome run = Decode(Kind::Blocks, Block(1, Bytes(text.begin(), text.end())));
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.calls,
              (Lines{"TextBegin [5]", "NamedValue a|b=c [5]", "Keyword Flag [5]", "TextEnd [5]"}));

    // An entry without '=' ends the reading of the text: x=y is not reported, yet the decode
    // succeeds. The empty entry in the next input stops it in the same way.
    const std::string stop("k=v\0plain\0x=y\0", 14);
    run = Decode(Kind::Blocks, Block(1, Bytes(stop.begin(), stop.end())));
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.calls, (Lines{"TextBegin [5]", "NamedValue k|v [5]", "TextEnd [5]"}));

    const std::string empty("k=v\0\0x=y\0", 9);
    run = Decode(Kind::Blocks, Block(1, Bytes(empty.begin(), empty.end())));
    EXPECT_EQ(run.calls, (Lines{"TextBegin [5]", "NamedValue k|v [5]", "TextEnd [5]"}));

    // The last entry may end with the block instead of a zero byte.
    const std::string open("k=v", 3);
    run = Decode(Kind::Blocks, Block(1, Bytes(open.begin(), open.end())));
    EXPECT_EQ(run.calls, (Lines{"TextBegin [5]", "NamedValue k|v [5]", "TextEnd [5]"}));
}

TEST(UserDataDecoder, BlockStructure) {
    // An unknown type is skipped and the next block read.
    Outcome run = Decode(Kind::Blocks, Join(Block(200, {1, 2, 3}), Block(34, {29, 0, 0, 0, 7})));
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.calls, (Lines{"WordBlockBegin [0]", "ItemListBegin 0 [0]", "WordB 7 [0]",
                                "ItemListEnd 0 [0]", "WordBlockEnd [0]"}));

    // Item blocks take only some items; successive lists count on.
    run = Decode(Kind::Blocks, Join(Block(5, {18, 1, 2, 3}), Block(3, {17, 1, 2})));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.calls, (Lines{"ItemBlockBegin [3]", "ItemListBegin 0 [3]",
                                "FirstPlaneStatistics 0 010203 [3]", "ItemListEnd 0 [3]",
                                "ItemBlockEnd [3]", "ItemBlockBegin [1]", "ItemListBegin 1 [1]",
                                "ItemListEnd 1 [1]", "ItemBlockEnd [1]"}));

    const struct {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"short header", {'Z', 1, 'E', 0, 'L'}},
        {"wrong name", {'Z', 1, 'E', 0, 'X', 6}},
        {"length below 6", {'Z', 1, 'E', 0, 'L', 5}},
        {"length beyond data", {'Z', 1, 'E', 0, 'L', 7}},
    };
    for (const auto& c : bad) EXPECT_FALSE(Decode(Kind::Blocks, c.bytes).result) << c.what;
}

TEST(UserDataDecoder, NestedFramePacketInAnItemBlock) {
    // Type 9 gives number 7, which also replaces the passed number in the nested packet's calls.
    // The nested list is numbered 0 like the one around it.
    const Outcome run = Decode(Kind::Blocks, Block(9, Join(Bytes{28}, kFramePacket)));
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.calls, (Lines{"ItemBlockBegin [7]", "ItemListBegin 0 [7]", "FrameNumber 1 [7]",
                                "FrameNibble 0 0 [7]", "ItemListBegin 0 [7]",
                                "Timecode 0 01020304 00000000 000000 [7]", "ItemListEnd 0 [7]",
                                "FramePacketEnd [7]", "ItemListEnd 0 [7]", "ItemBlockEnd [7]"}));

    // The nested header must be whole and its stated payload present.
    Bytes cut = Join(Bytes{28}, kFramePacket);
    // The nested header still states 12 payload bytes, but only 11 remain. The next check keeps
    // just the tag and 9 bytes of the header.
    cut.pop_back();
    EXPECT_FALSE(Decode(Kind::Blocks, Block(9, cut)).result);
    EXPECT_FALSE(Decode(Kind::Blocks, Block(9, Bytes(cut.begin(), cut.begin() + 10))).result);
    // A nested reserved packet always fails.
    EXPECT_FALSE(Decode(Kind::Blocks, Block(9, Join(Bytes{26}, kFramePacket))).result);
}

TEST(UserDataDecoder, VersionZeroPacketsSwitchTheBlockName) {
    USERDATAENCODER encoder;
    encoder.SetVersion(0);
    ASSERT_TRUE(encoder.BeginFramePacket(3) && encoder.SetFrameNibble(0, 0) &&
                encoder.PutTimecode(0, 0x01020304, 0, 0, 0, 0, 0, 0, 0) && encoder.EndPacket());
    // Copied at once, because the same encoder goes on to write the block.
    const Bytes old(encoder.GetData(), encoder.GetData() + encoder.GetSize());
    ASSERT_TRUE(encoder.BeginWordBlock(0) && encoder.PutWordB(1) && encoder.EndBlock());
    const Bytes oldBlock(encoder.GetData(), encoder.GetData() + encoder.GetSize());

    USERDATADECODER decoder;
    // The order of these calls is the point: a new decoder refuses the version-0 block, the
    // version-0 frame packet switches it over, and then the identical block is accepted.
    EXPECT_FALSE(decoder.DecodeBlocks(0, 0, oldBlock.data(), oldBlock.size()));
    EXPECT_TRUE(decoder.DecodeFramePackets(0, 0, old.data(), old.size()));
    EXPECT_EQ(decoder.Version(), 0);
    EXPECT_TRUE(decoder.DecodeBlocks(0, 0, oldBlock.data(), oldBlock.size()));
}

TEST(UserDataDecoder, ConsumingListenerHidesTheItemFromLaterListeners) {
    USERDATADECODER decoder;
    Recorder first;
    Recorder second;
    first.consume = {"Timecode"};
    decoder.AddHandler(&first);
    decoder.AddHandler(&second);
    ASSERT_TRUE(decoder.DecodeFramePackets(0, 0, kFramePacket.data(), kFramePacket.size()));
    // The first listener logs all 6 calls of the packet, including the one it consumes; the second
    // misses just that one.
    EXPECT_EQ(first.calls.size(), 6u);
    EXPECT_EQ(second.calls.size(), 5u);
    for (const std::string& line : second.calls)
        EXPECT_EQ(line.find("Timecode"), std::string::npos);
}

// The forwarding object's own operation still sees a consumed item.
class CountingDecoder : public USERDATADECODER {
public:
    int timecodes = 0;
    bool OnTimecode(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) override {
        // The call is not passed on to the base class, so counting is all this override does.
        ++timecodes;
        return false;
    }
};

TEST(UserDataDecoder, ConsumedItemStillReachesTheForwardingObject) {
    CountingDecoder decoder;
    Recorder first;
    first.consume = {"Timecode"};
    decoder.AddHandler(&first);
    ASSERT_TRUE(decoder.DecodeFramePackets(0, 0, kFramePacket.data(), kFramePacket.size()));
    EXPECT_EQ(decoder.timecodes, 1);
}

TEST(UserDataDecoder, HandlerListOrderAndRemoval) {
    USERDATADECODER decoder;
    Recorder a;
    Recorder b;
    EXPECT_FALSE(decoder.AddHandler(nullptr));
    EXPECT_TRUE(decoder.AddHandler(&a));
    EXPECT_TRUE(decoder.AddHandler(&b));
    // The same listener may be added twice and then counts as two entries. Each removal takes out
    // the earliest match: a, b, a becomes b, a, then b, and a third removal finds nothing.
    EXPECT_TRUE(decoder.AddHandler(&a));
    EXPECT_EQ(decoder.HandlerCount(), 3u);
    EXPECT_TRUE(decoder.RemoveHandler(&a));
    EXPECT_EQ(decoder.HandlerAt(0), &b);
    EXPECT_EQ(decoder.HandlerAt(1), &a);
    EXPECT_TRUE(decoder.RemoveHandler(&a));
    EXPECT_FALSE(decoder.RemoveHandler(&a));
    EXPECT_EQ(decoder.HandlerCount(), 1u);
}

}  // namespace
