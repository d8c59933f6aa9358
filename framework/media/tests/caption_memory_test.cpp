/*
 * Caption memories are tested here on two levels: first a single CCBuffer, a grid of cells with a
 * cursor and current attributes, then a CCBufferPair, which directs one channel's characters and
 * commands to one of two such memories. Characters go in through the Type helpers, and results are
 * read back as cells, row flags, cursor positions or the trimmed text from RowText. The pair gets
 * its memories from a MemoryFactory on the first mode command, so the tests also count what was
 * handed out and returned. Which memory is written and which is shown depends on the mode, so the
 * order of commands matters in each channel test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/media/caption_memory.h"
#include "framework/media/tests/caption_test_support.h"

namespace {

using CAPTION::CCBuffer;
using CAPTION::CCBufferFactoryI;
using CAPTION::CCBufferI;
using CAPTION::CCBufferPair;
using CAPTION::CCBufferPairI;
using caption_test::MemoryFactory;
using caption_test::RowText;

// The cast keeps a character above 0x7F from arriving as a negative number where char is signed.
// Each character goes to the cursor position and moves the cursor on, so the caller sets the
// cursor first.
void Type(CCBufferI& memory, const std::string& text) {
    for (char c : text) memory.PutChar(static_cast<unsigned char>(c));
}

// The same for a whole channel: the pair decides which of its memories receives the text, and
// drops it if no mode command has come yet.
void Type(CCBufferPairI& pair, const std::string& text) {
    for (char c : text) pair.PutChar(static_cast<unsigned char>(c));
}

// A cell holds the character code and its attributes in one value, so 'H' typed in italics reads
// back as the two combined. Clear must undo the attributes and the cursor as well as the cells;
// otherwise the next caption would begin in italics in the middle of the screen.
TEST(CaptionMemory, NewAndClearedMemoryAreBlank) {
    CCBuffer memory;
    EXPECT_TRUE(memory.IsEmpty());
    EXPECT_EQ(memory.GetRow(), 1);
    EXPECT_EQ(memory.GetColumn(), 1);
    memory.SetAttributes(CAPTION::kItalic, CAPTION::kAttributeMask);
    memory.SetCursor(5, 7);
    Type(memory, "Hi");
    EXPECT_FALSE(memory.IsEmpty());
    EXPECT_TRUE(memory.RowHasContent());
    EXPECT_EQ(memory.Cell(5, 7), 'H' | CAPTION::kItalic);
    memory.Clear();
    EXPECT_TRUE(memory.IsEmpty());
    EXPECT_EQ(memory.Cell(5, 7), 0u);
    EXPECT_EQ(memory.RowFlag(5), 0u);
    EXPECT_EQ(memory.Attributes(), 0u);
    EXPECT_EQ(memory.GetRow(), 1);
    EXPECT_EQ(memory.GetColumn(), 1);
}

// Rows run from 0 to 14 and columns from 1 to 32. Each coordinate is clamped by itself: (20, 0)
// becomes (14, 1), and (-3, 40) becomes (0, 32).
TEST(CaptionMemory, CursorIsClamped) {
    const struct {
        int row, column, wantRow, wantColumn;
    } cases[] = {{20, 0, 14, 1}, {-3, 40, 0, 32}, {7, 12, 7, 12}, {14, 32, 14, 32}};
    for (const auto& c : cases) {
        CCBuffer memory;
        memory.SetCursor(c.row, c.column);
        EXPECT_EQ(memory.GetRow(), c.wantRow) << c.row;
        EXPECT_EQ(memory.GetColumn(), c.wantColumn) << c.column;
    }
}

// The first 32 characters, A to Z and a to f, fill the row and leave the cursor at 33. The
// remaining eight, g to n, each land in column 32, so only the n survives there. Column 33 is a
// resting place for the cursor and must stay empty.
TEST(CaptionMemory, FortyCharactersKeepOverwritingTheLastColumn) {
    CCBuffer memory;
    Type(memory, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn");
    EXPECT_EQ(RowText(&memory, 1), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcden");
    EXPECT_EQ(memory.GetColumn(), 33);
    EXPECT_EQ(memory.Cell(1, 33), 0u);
}

// Backspace moves the cursor without erasing, and stops at column 1. After "AB" the cursor goes
// from 3 to 2 to 1 while both letters stay visible until something is typed over them.
TEST(CaptionMemory, BackspaceLetsTheNextCharacterReplace) {
    CCBuffer memory;
    memory.Backspace();
    EXPECT_EQ(memory.GetColumn(), 1);
    memory.SetAttributes(CAPTION::kUnderline, CAPTION::kAttributeMask);
    Type(memory, "A");
    memory.SetAttributes(0, CAPTION::kAttributeMask);
    Type(memory, "B");
    memory.Backspace();
    EXPECT_EQ(RowText(&memory, 1), "AB");
    EXPECT_EQ(memory.GetColumn(), 2);
    memory.Backspace();
    // The attributes come back from the cell under the cursor.
    EXPECT_EQ(memory.Attributes(), CAPTION::kUnderline);
    // The C takes the underline of the A it replaces, although plain attributes were set before
    // the B.
    Type(memory, "C");
    EXPECT_EQ(RowText(&memory, 1), "CB");
    EXPECT_EQ(memory.Cell(1, 1), 'C' | CAPTION::kUnderline);
}

// These edits share one memory, so each step relies on the text and cursor left by the one before.
TEST(CaptionMemory, EditingOperations) {
    CCBuffer memory;
    Type(memory, "HELLO WORLD");
    memory.SetCursor(1, 6);
    // The cell under the cursor is cleared too: from column 6 on, the space and WORLD go and
    // columns 1 to 5 remain.
    memory.DeleteToEndOfRow();
    EXPECT_EQ(RowText(&memory, 1), "HELLO");
    // The full mask lets the low bits 0x1234 into the attributes. They must not leak into a cell's
    // character code, which is why the cell below is expected to hold 0x1230 and not 0x1234.
    memory.SetAttributes(CAPTION::kItalic | 0x1234, 0xFFFFFFFF);
    memory.SetCursor(1, 3);
    // The offset counts from the cursor, so -1 at column 3 writes column 2. The cursor itself
    // stays where it was.
    memory.PutCharAt(-1, 0x1230);
    EXPECT_EQ(memory.Cell(1, 2), 0x1230u | CAPTION::kItalic);
    EXPECT_EQ(memory.GetColumn(), 3);
    memory.SetCursor(1, 1);
    memory.PutCharAt(-1, 'x');  // the spare cell at the left edge
    EXPECT_EQ(memory.Cell(1, 0) & 0xFFFF, 'x');
    memory.PutCharAt(-5, 'y');  // outside the row: ignored
    memory.PutCharAt(40, 'y');
    EXPECT_EQ(memory.Cell(1, 1), static_cast<std::uint32_t>('H'));
    EXPECT_EQ(memory.Cell(1, 3), static_cast<std::uint32_t>('L'));
    EXPECT_EQ(memory.Cell(1, 33), 0u);
    // Only bits within the mask change: italic is turned off, underline is turned on, and 0x1234
    // outside the mask is kept.
    memory.SetAttributes(CAPTION::kUnderline, CAPTION::kUnderline | CAPTION::kItalic);
    EXPECT_EQ(memory.Attributes(), CAPTION::kUnderline | 0x1234);
    memory.SetCursor(1, 28);
    memory.TabOffset(3);
    EXPECT_EQ(memory.GetColumn(), 31);
    // From 31 a tab of 3 would reach 34, so it stops at the last column, 32.
    memory.TabOffset(3);
    EXPECT_EQ(memory.GetColumn(), 32);
}

TEST(CaptionMemory, RollUpMovesTheWindowOnly) {
    CCBuffer memory;
    memory.SetCursor(12, 1);
    Type(memory, "Z");
    memory.SetCursor(13, 1);
    Type(memory, "A");
    memory.SetCursor(14, 1);
    Type(memory, "B");
    // Base row 14 with height 2 gives a window of rows 13 and 14. B moves up over A, row 14
    // becomes blank, and Z in row 12 is outside the window and stays.
    memory.RollUp(14, 2);
    EXPECT_EQ(RowText(&memory, 12), "Z");
    EXPECT_EQ(RowText(&memory, 13), "B");
    EXPECT_EQ(RowText(&memory, 14), "");
    EXPECT_EQ(memory.RowFlag(13), 1u);
    EXPECT_EQ(memory.RowFlag(14), 0u);

    CCBuffer top;
    top.SetCursor(0, 1);
    Type(top, "P");
    top.SetCursor(1, 1);
    Type(top, "Q");
    top.SetCursor(2, 1);
    Type(top, "R");
    // A height of 4 above base row 1 would begin at row -2, so the window is cut off at the top of
    // the screen.
    top.RollUp(1, 4);  // only rows 0 and 1 form the window
    EXPECT_EQ(RowText(&top, 0), "Q");
    EXPECT_EQ(RowText(&top, 1), "");
    EXPECT_EQ(RowText(&top, 2), "R");
}

// MoveRows takes a base row, a new base row and a height, and moves the window ending at the first
// so that it ends at the second. Rows that are left behind become blank and lose their flag, while
// rows outside both windows are untouched. In the first case rows 12 to 14 go to 8 to 10, and the
// L in row 11 stays.
TEST(CaptionMemory, MoveRows) {
    const struct {
        int from, to, height;
        std::vector<int> filled;  // rows holding their own row number as a letter
        // A letter of 0 means that the row must be blank. The second and third cases have
        // overlapping windows, one moving up and one down, so a copy in the wrong order would
        // overwrite rows not yet moved. In the fourth, row 0 has nowhere to go and its A is lost.
        // The last three change nothing: same base row, base row 15, height 16.
        std::vector<std::pair<int, char>> want;
    } cases[] = {
        {14,
         10,
         3,
         {11, 12, 13, 14},
         {{8, 'M'}, {9, 'N'}, {10, 'O'}, {11, 'L'}, {12, 0}, {13, 0}, {14, 0}}},
        {14, 13, 3, {12, 13, 14}, {{11, 'M'}, {12, 'N'}, {13, 'O'}, {14, 0}}},
        {10, 12, 3, {8, 9, 10}, {{8, 0}, {9, 0}, {10, 'I'}, {11, 'J'}, {12, 'K'}}},
        {1, 0, 3, {0, 1}, {{0, 'B'}, {1, 0}}},
        {2, 2, 2, {1, 2}, {{1, 'B'}, {2, 'C'}}},
        {15, 2, 2, {1, 2}, {{1, 'B'}, {2, 'C'}}},
        {5, 2, 16, {4, 5}, {{4, 'E'}, {5, 'F'}}},
    };
    for (const auto& c : cases) {
        CCBuffer memory;
        for (int row : c.filled) {
            memory.SetCursor(row, 1);
            // Row 0 gets A and row 14 gets O, so a letter tells which row it came from.
            memory.PutChar('A' + row);
        }
        memory.MoveRows(c.from, c.to, c.height);
        for (const auto& [row, letter] : c.want) {
            EXPECT_EQ(RowText(&memory, row), letter ? std::string(1, letter) : "")
                << c.from << "->" << c.to << " row " << row;
            EXPECT_EQ(memory.RowFlag(row), letter ? 1u : 0u) << row;
        }
    }
}

// The factory is declared before the pair, so it is destroyed after it. The pair's destructor
// hands its memories back to the factory and needs it alive.
class CaptionChannel : public ::testing::Test {
protected:
    MemoryFactory factory;
    CCBufferPair pair{2, &factory};
};

// Until a mode command has been accepted, the pair has no memories and must tolerate text, cursor
// moves and erasures without asking the factory for any. If the factory then supplies nothing, the
// mode command leaves the pair stopped.
TEST_F(CaptionChannel, IgnoresEverythingUntilAModeCommand) {
    EXPECT_EQ(pair.GetChannelIndex(), 2);
    Type(pair, "XY");
    pair.SetCursor(3, 3);
    pair.EndOfCaption();
    pair.CarriageReturn();
    pair.EraseDisplayed();
    pair.PreambleAddress(4, 1);
    EXPECT_FALSE(pair.IsStarted());
    EXPECT_FALSE(pair.RowHasContent());
    EXPECT_EQ(pair.GetDisplayed(), nullptr);
    EXPECT_TRUE(factory.live.empty());

    factory.supplyNothing = true;
    pair.PopOnMode();
    EXPECT_FALSE(pair.IsStarted());
}

// In pop-on mode text is built in the memory that is not shown, and EndOfCaption swaps the two
// roles. The raw pointers a and b are kept to show that the memories change roles and no text is
// copied.
TEST_F(CaptionChannel, PopOnSwapsMemoriesAtEndOfCaption) {
    pair.PopOnMode();
    ASSERT_TRUE(pair.IsStarted());
    ASSERT_EQ(factory.live.size(), 2u);
    CCBufferI* a = pair.MemoryA();
    CCBufferI* b = pair.MemoryB();
    EXPECT_EQ(pair.GetDisplayed(), a);
    EXPECT_EQ(pair.Current(), b);
    pair.PopOnMode();  // twice: the same memory stays current
    EXPECT_EQ(pair.Current(), b);
    EXPECT_FALSE(pair.IsCurrentDisplayed());

    pair.PreambleAddress(14, 1);
    Type(pair, "FIRST");
    EXPECT_EQ(RowText(a, 14), "");
    pair.EndOfCaption();
    EXPECT_EQ(pair.GetDisplayed(), b);
    EXPECT_EQ(pair.Current(), a);
    EXPECT_EQ(RowText(pair.GetDisplayed(), 14), "FIRST");

    // After the swap the new text goes to a while b is on screen, so the two erase commands below
    // each have a different memory to clear.
    pair.PreambleAddress(13, 1);
    Type(pair, "SECOND");
    pair.EraseNonDisplayed();  // pop-on: the memory being built
    EXPECT_EQ(RowText(a, 13), "");
    Type(pair, "THIRD");
    pair.EraseDisplayed();
    EXPECT_EQ(RowText(b, 14), "");
    pair.CarriageReturn();  // no roll in pop-on
    EXPECT_FALSE(pair.IsRolled());
}

// A window of height 2 starts at base row 14. ONE moves to row 13, TWO is typed below it, and the
// next return pushes ONE out of the window, which leaves TWO above THREE.
TEST_F(CaptionChannel, RollUpScrollsAndMovesItsBaseRow) {
    pair.RollUpMode(2);
    ASSERT_TRUE(pair.IsStarted());
    EXPECT_EQ(pair.GetMode(), CAPTION::kModeRollUp);
    EXPECT_TRUE(pair.IsCurrentDisplayed());
    CCBufferI* shown = pair.GetDisplayed();
    EXPECT_EQ(shown->GetRow(), 14);
    Type(pair, "ONE");
    pair.CarriageReturn();
    EXPECT_TRUE(pair.IsRolled());
    Type(pair, "TWO");
    // The rolled flag stays set from the carriage return, through further typing, until CommitRoll
    // clears it.
    pair.CommitRoll();
    EXPECT_FALSE(pair.IsRolled());
    pair.CarriageReturn();
    Type(pair, "THREE");
    EXPECT_EQ(RowText(shown, 12), "");
    EXPECT_EQ(RowText(shown, 13), "TWO");
    EXPECT_EQ(RowText(shown, 14), "THREE");

    pair.RollUpMode(2);  // same height: nothing changes
    EXPECT_EQ(RowText(shown, 14), "THREE");

    pair.PreambleAddress(14, 9);  // base row already: not even the column moves
    // Column 6 is where typing THREE left the cursor: 1 plus five letters.
    EXPECT_EQ(shown->GetColumn(), 6);
    // A preamble with another row carries the whole window along: rows 13 and 14 become 4 and 5,
    // and only then does the requested column apply.
    pair.PreambleAddress(5, 4);
    EXPECT_EQ(pair.BaseRow(), 5);
    EXPECT_EQ(RowText(shown, 4), "TWO");
    EXPECT_EQ(RowText(shown, 5), "THREE");
    EXPECT_EQ(RowText(shown, 14), "");
    EXPECT_EQ(shown->GetColumn(), 4);

    // Erasing keeps the base row, so the cursor returns to the start of row 5 and not to the
    // bottom of the screen.
    pair.EraseDisplayed();
    EXPECT_EQ(RowText(shown, 5), "");
    EXPECT_EQ(shown->GetRow(), 5);
    EXPECT_EQ(shown->GetColumn(), 1);

    pair.RollUpMode(3);  // another height starts over at the bottom
    EXPECT_EQ(pair.BaseRow(), 14);
    EXPECT_EQ(pair.WindowHeight(), 3);
    EXPECT_EQ(shown->GetRow(), 14);
}

// Height 15 over base row 14 covers rows 0 to 14. A carriage return from row 0 therefore only
// moves the cursor down, with no roll.
TEST_F(CaptionChannel, TextModeIsAWholeScreenWindow) {
    pair.TextMode();
    EXPECT_EQ(pair.GetMode(), CAPTION::kModeText);
    EXPECT_EQ(pair.WindowHeight(), 15);
    EXPECT_EQ(pair.BaseRow(), 14);
    pair.SetCursor(0, 1);
    Type(pair, "T");
    pair.CarriageReturn();
    EXPECT_EQ(pair.Current()->GetRow(), 1);
    EXPECT_FALSE(pair.IsRolled());
}

// Switching to paint-on makes the displayed memory the current one. HIDDEN stays behind in memory
// B, and EraseNonDisplayed must clear it there without touching what is shown.
TEST_F(CaptionChannel, PaintOnWritesToTheDisplayedMemory) {
    pair.PopOnMode();
    pair.PreambleAddress(3, 1);
    Type(pair, "HIDDEN");
    pair.PaintOnMode();
    EXPECT_TRUE(pair.IsCurrentDisplayed());
    pair.PreambleAddress(3, 1);
    Type(pair, "SHOWN");
    EXPECT_EQ(RowText(pair.GetDisplayed(), 3), "SHOWN");
    pair.EraseNonDisplayed();
    EXPECT_EQ(RowText(pair.MemoryB(), 3), "");
    EXPECT_EQ(RowText(pair.GetDisplayed(), 3), "SHOWN");
}

// Clear stops the pair unless SetRestartStopped(false) was called, but keeps its memories: the
// deletion count of 2 after ReleaseBuffers shows that neither Clear handed any back.
TEST_F(CaptionChannel, ClearStopsAndReleaseHandsMemoriesBack) {
    pair.PopOnMode();
    pair.EndOfCaption();
    pair.Clear();
    EXPECT_FALSE(pair.IsStarted());
    EXPECT_EQ(pair.GetMode(), CAPTION::kModeText);
    EXPECT_EQ(pair.Current(), pair.MemoryA());

    pair.SetRestartStopped(false);
    pair.PaintOnMode();
    pair.Clear();
    EXPECT_TRUE(pair.IsStarted());

    pair.ReleaseBuffers();
    EXPECT_EQ(factory.buffersDeleted, 2);
    EXPECT_TRUE(factory.live.empty());
    EXPECT_EQ(pair.MemoryA(), nullptr);
    Type(pair, "safe");  // nothing to write to any more
    pair.RollUpMode(2);  // and a later mode command starts afresh
    EXPECT_EQ(factory.live.size(), 2u);
}

// Nobody releases the memories by hand here. The pair's destructor must return both through the
// factory that made them.
TEST(CaptionChannelLifetime, DestroyingAPairReturnsItsMemories) {
    MemoryFactory factory;
    CCBufferPairI* pair = factory.CreatePair(0);
    pair->RollUpMode(3);
    EXPECT_EQ(factory.live.size(), 2u);
    factory.DeletePair(pair);
    EXPECT_TRUE(factory.live.empty());
    EXPECT_EQ(factory.buffersDeleted, 2);
}

}  // namespace
