/*
 * These tests check the parts that the caption parsers are built on, one step at a time and
 * without running Parse. CCParser keeps a separate state for each field: TakePair stores a byte
 * pair there, IsRepeatedControlPair judges it, and field and data channel together choose the slot
 * for GetChannelBuffer. A recording factory stands in for real channels, so creation and return
 * can be compared as lists. The last tests use a subclass to reach the section gathering of
 * EIA708Parser.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/media/caption_state.h"

namespace {

using CAPTION::CCBufferFactoryI;
using CAPTION::CCBufferI;
using CAPTION::CCBufferPairI;
using CAPTION::CCFieldState;
using CAPTION::CCParser;

// Hands out distinct non-null tokens as channels and records the calls.
class RecordingFactory : public CCBufferFactoryI {
public:
    // Requests are noted even when makeNothing refuses them, so the list shows how often the
    // parser asked.
    std::vector<std::int32_t> created;
    std::vector<CCBufferPairI*> deleted;
    bool makeNothing = false;

    CCBufferPairI* CreatePair(std::int32_t slot) override {
        created.push_back(slot);
        if (makeNothing) return nullptr;
        // The address of one array element serves as a channel that can be compared but not used.
        // Calling any method through it would be undefined, so tests with this factory must not
        // send data to a channel.
        return reinterpret_cast<CCBufferPairI*>(&tokens_[slot]);
    }
    // Only noted, not deleted, because the tokens are part of the factory itself.
    void DeletePair(CCBufferPairI* pair) override { deleted.push_back(pair); }
    CCBufferI* CreateBuffer(CCBufferPairI*) override { return nullptr; }
    void DeleteBuffer(CCBufferI*) override {}

    CCBufferPairI* Token(int slot) { return reinterpret_cast<CCBufferPairI*>(&tokens_[slot]); }

private:
    char tokens_[4] = {};
};

// Only the low byte counts. 0x114 has three bits set, but its low byte 0x14 has two, so the answer
// is 0. The loop then compares every byte value with a plain count of its bits.
TEST(CaptionState, OddParity) {
    const struct {
        std::uint32_t value;
        std::uint32_t odd;
    } cases[] = {{0x80, 1}, {0x01, 1}, {0x94, 1},  {0x00, 0},      {0x03, 0},
                 {0xFF, 0}, {0x7F, 1}, {0x114, 0}, {0xFFFFFF00, 0}};
    for (const auto& c : cases) EXPECT_EQ(CCParser::IsOddParity(c.value), c.odd) << c.value;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t bits = 0;
        for (std::uint32_t v = i; v != 0; v >>= 1) bits += v & 1;
        EXPECT_EQ(CCParser::IsOddParity(i), bits % 2) << i;
    }
}

// Both bytes lose their top bit, whatever their parity, and the outcome of the check is kept in a
// flag for each byte. A damaged byte can thus still be recognised after its parity bit is gone.
TEST(CaptionState, TakePairStripsParityAndNotesIntactBytes) {
    CCParser parser;
    parser.TakePair(0x94, 0xA0);  // 0x94: odd parity; 0xA0: even
    const CCFieldState& field = parser.CurrentFieldState();
    EXPECT_EQ(field.firstByte, 0x14);
    EXPECT_EQ(field.secondByte, 0x20);
    EXPECT_EQ(field.firstIntact, 1);
    EXPECT_EQ(field.secondIntact, 0);
}

// Runs pairs through the repeated-control rule of one field.
std::vector<bool> Repeats(CCParser& parser,
                          const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
    // The parser is passed in so that its memory lasts from one call to the next. The check itself
    // changes that memory, so it must run exactly once for each pair taken.
    std::vector<bool> results;
    for (const auto& [first, second] : pairs) {
        parser.TakePair(first, second);
        results.push_back(parser.IsRepeatedControlPair());
    }
    return results;
}

TEST(CaptionState, RepeatedControlPairs) {
    {
        CCParser parser;
        // A hit also forgets the pair, so the third copy counts as new. The byte 0x14 has even
        // parity here, which shows that the rule compares the stripped bytes and does not ask for
        // intact ones.
        EXPECT_EQ(Repeats(parser, {{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x20}}),
                  (std::vector<bool>{false, true, false}));
    }
    {
        CCParser parser;
        // A different pair in between replaces the remembered one, so the return of the first is
        // not a repeat.
        EXPECT_EQ(Repeats(parser, {{0x14, 0x20}, {0x14, 0x2C}, {0x14, 0x20}}),
                  (std::vector<bool>{false, false, false}));
    }
    {
        // The dropped copy puts the field back at the first byte of a pair.
        CCParser parser;
        parser.TakePair(0x14, 0x2F);
        EXPECT_FALSE(parser.IsRepeatedControlPair());
        // Set by hand, as if the field were in the middle of something, so that the change made by
        // the repeat can be seen.
        parser.CurrentFieldState().state = 4;
        parser.TakePair(0x14, 0x2F);
        EXPECT_TRUE(parser.IsRepeatedControlPair());
        EXPECT_EQ(parser.CurrentFieldState().state, CCFieldState::kFirstByteOfPair);
        EXPECT_EQ(parser.CurrentFieldState().lastControlFirst, 0);
    }
    {
        // A state left alone by a new pair.
        CCParser parser;
        parser.CurrentFieldState().state = 4;
        parser.TakePair(0x14, 0x2F);
        EXPECT_FALSE(parser.IsRepeatedControlPair());
        EXPECT_EQ(parser.CurrentFieldState().state, 4);
    }
    {
        // Each field remembers its own pair.
        CCParser parser;
        ASSERT_TRUE(parser.SelectField(0));
        EXPECT_EQ(Repeats(parser, {{0x14, 0x20}}), (std::vector<bool>{false}));
        ASSERT_TRUE(parser.SelectField(1));
        EXPECT_EQ(Repeats(parser, {{0x14, 0x20}}), (std::vector<bool>{false}));
        // Back in field 0 the pair is a repeat, although field 1 was served in between. With one
        // shared memory, field 1 would have lost its first code and field 0 its repeat.
        ASSERT_TRUE(parser.SelectField(0));
        EXPECT_EQ(Repeats(parser, {{0x14, 0x20}}), (std::vector<bool>{true}));
    }
}

// The members are filled with other values first, so that a reset which misses one shows up. The
// count and the write position describe the same thing, five characters stored, and must go back
// to the start together.
TEST(CaptionState, ResetForgetsTheRememberedPair) {
    CCParser parser;
    parser.TakePair(0x14, 0x20);
    EXPECT_FALSE(parser.IsRepeatedControlPair());
    CCFieldState& field = parser.CurrentFieldState();
    field.firstIntact = 1;
    field.secondIntact = 1;
    field.dataChannel = 1;
    field.count = 5;
    field.writePosition = field.characters + 5;
    field.state = 0;
    field.Reset();
    EXPECT_EQ(field.state, CCFieldState::kFirstByteOfPair);
    EXPECT_EQ(field.firstByte, 0);
    EXPECT_EQ(field.secondByte, 0);
    EXPECT_EQ(field.lastControlFirst, 0);
    EXPECT_EQ(field.lastControlSecond, 0);
    EXPECT_EQ(field.dataChannel, 0);
    EXPECT_EQ(field.count, 0);
    EXPECT_EQ(field.writePosition, field.characters);
    // The intact flags keep their values.
    EXPECT_EQ(field.firstIntact, 1);
    EXPECT_EQ(field.secondIntact, 1);
    EXPECT_EQ(field.Init(), &field);
    // The same pair as at the top of the test. If the reset had kept it, this first code of a new
    // stream would be dropped as a double.
    parser.TakePair(0x14, 0x20);
    EXPECT_FALSE(parser.IsRepeatedControlPair());
}

// Slots are created on first use and kept, so repeated calls in one field ask the factory once.
// Field 1 with data channel 1 gives 1 + 2 x 1 = 3. The factory is declared outside the block
// because the parser's destructor still calls it.
TEST(CaptionState, ChannelBufferSlots) {
    RecordingFactory factory;
    {
        CCParser parser;
        parser.SetFactory(&factory);
        ASSERT_TRUE(parser.SelectField(1));
        parser.CurrentFieldState().dataChannel = 1;
        CCBufferPairI* first = parser.GetChannelBuffer();
        EXPECT_EQ(first, factory.Token(3));
        EXPECT_EQ(parser.GetChannelBuffer(), first);
        EXPECT_EQ(parser.GetChannelBuffer(), first);
        EXPECT_EQ(factory.created, (std::vector<std::int32_t>{3}));
        // CC1, CC3, CC2, CC4 by field + 2 x data channel.
        ASSERT_TRUE(parser.SelectField(0));
        // The data channel belongs to the field: setting it to 1 in field 1 left field 0 at 0, so
        // this is slot 0.
        EXPECT_EQ(parser.GetChannelBuffer(), factory.Token(0));
        parser.CurrentFieldState().dataChannel = 1;
        EXPECT_EQ(parser.GetChannelBuffer(), factory.Token(2));
        // A field number outside 0 and 1 is refused, and the field chosen before stays selected.
        EXPECT_FALSE(parser.SelectField(2));
        EXPECT_EQ(parser.CurrentField(), 0);
        EXPECT_EQ(parser.ChannelSlot(1), nullptr);
    }
    // The parser hands its channels back when it goes.
    EXPECT_EQ(factory.deleted.size(), 3u);
}

// A null answer is not stored, so the parser asks again on the next call and recovers once the
// factory delivers. The call made before SetFactory leaves no trace in the list.
TEST(CaptionState, AFactoryThatMakesNothingIsAskedAgain) {
    RecordingFactory factory;
    factory.makeNothing = true;
    CCParser parser;
    EXPECT_EQ(parser.GetChannelBuffer(), nullptr);  // no factory yet
    parser.SetFactory(&factory);
    EXPECT_EQ(parser.GetChannelBuffer(), nullptr);
    EXPECT_EQ(parser.GetChannelBuffer(), nullptr);
    EXPECT_EQ(factory.created, (std::vector<std::int32_t>{0, 0}));
    factory.makeNothing = false;
    EXPECT_EQ(parser.GetChannelBuffer(), factory.Token(0));
    // Only the slot that was filled is handed back, and it is emptied so that the channel cannot
    // be returned twice.
    parser.ReleaseChannels();
    EXPECT_EQ(factory.deleted, (std::vector<CCBufferPairI*>{factory.Token(0)}));
    EXPECT_EQ(parser.ChannelSlot(0), nullptr);
}

// Both fields must be ready without a call to Reset, with the write position pointing into the
// field's own character array.
TEST(CaptionState, NewParserStartsBothFields) {
    CCParser parser;
    EXPECT_EQ(parser.CurrentField(), 0);
    EXPECT_EQ(&parser.CurrentFieldState(), &parser.FieldState(0));
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(parser.FieldState(f).state, CCFieldState::kFirstByteOfPair);
        EXPECT_EQ(parser.FieldState(f).writePosition, parser.FieldState(f).characters);
    }
    for (int s = 0; s < CCParser::kSlots; ++s) EXPECT_EQ(parser.ChannelSlot(s), nullptr);
}

// Gathers part of a section, as the packet parser does mid-packet.
class GatheringParser : public EIA::EIA708Parser {
public:
    // Leaves two of five bytes gathered and gives the other members values that a reset has to
    // remove. ASSERT_TRUE needs a function returning void, and on failure it leaves only this
    // function, not the test that called it.
    void HalfGather() {
        parseState_ = 7;
        flags_ = 0xC0;
        skipCount_ = 4;
        ASSERT_TRUE(BeginGather(5));
        EXPECT_FALSE(Gather(0x11));
        EXPECT_FALSE(Gather(0x22));
    }
    bool GatherByte(std::uint8_t b) { return Gather(b); }
};

// Throughout, the write position equals the start of the area plus the count. After a reset the
// section length is 0, so a late byte is neither stored nor reported as completing anything.
TEST(CaptionState, PacketParserResetDropsAHalfGatheredSection) {
    GatheringParser parser;
    EXPECT_EQ(parser.ParseState(), 0);
    EXPECT_EQ(parser.GatherPosition(), parser.GatherArea());
    parser.HalfGather();
    EXPECT_EQ(parser.GatheredCount(), 2);
    EXPECT_EQ(parser.GatherPosition(), parser.GatherArea() + 2);
    parser.Reset();
    EXPECT_EQ(parser.ParseState(), 0);
    EXPECT_EQ(parser.Flags(), 0);
    EXPECT_EQ(parser.SectionLength(), 0);
    EXPECT_EQ(parser.SkipCount(), 0);
    EXPECT_EQ(parser.GatheredCount(), 0);
    EXPECT_EQ(parser.GatherPosition(), parser.GatherArea());
    // With nothing to gather, bytes are not taken.
    EXPECT_FALSE(parser.GatherByte(0x33));
    EXPECT_EQ(parser.GatheredCount(), 0);
}

// Gather answers true from the fifth byte on. The sixth gets the same answer but is not stored,
// which keeps the write position from running past the section.
TEST(CaptionState, GatheringCompletesASection) {
    GatheringParser parser;
    parser.HalfGather();
    EXPECT_FALSE(parser.GatherByte(0x33));
    EXPECT_FALSE(parser.GatherByte(0x44));
    EXPECT_TRUE(parser.GatherByte(0x55));
    EXPECT_EQ(parser.GatherArea()[4], 0x55);
    // A complete section takes no more bytes.
    EXPECT_TRUE(parser.GatherByte(0x66));
    EXPECT_EQ(parser.GatheredCount(), 5);
}

}  // namespace
