/*
 * Stores caption text as a grid of cells and decides which of a channel's two memories is written
 * and which is shown. CCBuffer owns the cells, the cursor, the current attributes and a flag for
 * each row. CCBufferPair gets its memories from the factory when a mode command first needs them,
 * then forwards edits to current_. Roll-up, text and paint-on modes write to the displayed memory,
 * while pop-on mode writes to the other one until EndOfCaption swaps them. ReleaseBuffers hands
 * both back.
 */
#include "framework/media/caption_memory.h"

#include <algorithm>
#include <iterator>

namespace CAPTION {

namespace {
bool ValidRow(std::int32_t row) {
    return row >= 0 && row < CCBuffer::kRows;
}
}  // namespace

// The cursor goes to row 1, not to the top row 0, so a caller that needs another row must set it
// after clearing.
void CCBuffer::Clear() {
    for (auto& row : cells_) std::fill(std::begin(row), std::end(row), 0u);
    std::fill(std::begin(rowFlags_), std::end(rowFlags_), 0u);
    empty_ = true;
    row_ = 1;
    column_ = 1;
    attributes_ = 0;
}

void CCBuffer::SetCursor(std::int32_t row, std::int32_t column) {
    row_ = std::clamp(row, 0, kRows - 1);
    column_ = std::clamp(column, 1, kLastColumn);
}

void CCBuffer::PutChar(std::uint32_t code) {
    // Writes past the last column keep overwriting it.
    column_ = std::min(column_, kLastColumn);
    // The column was pulled back first because a write in column 32 leaves the cursor at 33.
    cells_[row_][column_] = code | attributes_;
    // Bit 0 records that PutChar has written to the row. PutCharAt leaves it alone, so padding
    // does not count as content.
    rowFlags_[row_] |= 1u;
    ++column_;
    empty_ = false;
}

void CCBuffer::PutCharAt(std::int32_t offset, std::uint32_t code) {
    // Added in 64 bits so that a large offset cannot overflow. From column 1, offset -1 reaches
    // spare cell 0; targets outside 0..33 are dropped.
    const std::int64_t column = std::int64_t{column_} + offset;
    if (column < 0 || column >= kCells) return;
    cells_[row_][column] = code | (attributes_ & kAttributeMask);
}

void CCBuffer::SetAttributes(std::uint32_t value, std::uint32_t mask) {
    // Bits outside the mask survive: italic and underline (0x00280000) with value 0x00020000 and
    // mask 0x000F0000 become 0x00220000, so underline stays.
    attributes_ = (value & mask) | (attributes_ & ~mask);
}

// Takes over the attributes of the cell it steps onto, so a replacement character keeps the old
// style. After a full row the cursor moves from 33 to 32.
void CCBuffer::Backspace() {
    if (column_ <= 1) return;
    --column_;
    // The character stays until the next one overwrites it.
    attributes_ = cells_[row_][column_] & kAttributeMask;
}

// Leaves the cursor, the row flag and spare cell 33 as they are.
void CCBuffer::DeleteToEndOfRow() {
    for (std::int32_t column = std::max(column_, 1); column <= kLastColumn; ++column)
        cells_[row_][column] = 0;
}

void CCBuffer::TabOffset(std::int32_t count) {
    column_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{column_} + count, kLastColumn));
}

// Does not check its rows; callers must. The flag travels with the cells so that RowHasContent
// stays right after a scroll.
void CCBuffer::CopyRow(std::int32_t from, std::int32_t to) {
    std::copy(std::begin(cells_[from]), std::end(cells_[from]), std::begin(cells_[to]));
    rowFlags_[to] = rowFlags_[from];
}

void CCBuffer::EmptyRow(std::int32_t row) {
    std::fill(std::begin(cells_[row]), std::end(cells_[row]), 0u);
    rowFlags_[row] = 0;
}

void CCBuffer::RollUp(std::int32_t baseRow, std::int32_t height) {
    if (!ValidRow(baseRow)) return;
    // Cuts off the part of the window above row 0: base row 1 with height 4 scrolls two rows.
    height = std::min(height, baseRow + 1);
    // Goes from the top down so that each row is copied before it is overwritten. Base 14, height
    // 3: 13 to 12, 14 to 13, then 14 is emptied.
    for (std::int32_t row = baseRow - height + 1; row < baseRow; ++row) CopyRow(row + 1, row);
    EmptyRow(baseRow);
}

void CCBuffer::MoveRows(std::int32_t fromBase, std::int32_t toBase, std::int32_t height) {
    if (!ValidRow(fromBase) || !ValidRow(toBase) || height > kRows) return;
    height = std::min(height, fromBase + 1);
    const std::int32_t shift = toBase - fromBase;
    if (shift < 0) {
        // Upwards, top row first, so no row is overwritten before it moved.
        for (std::int32_t row = fromBase - height + 1; row <= fromBase; ++row) {
            // Rows that would land above the screen are lost: moving base 14 to 1 with height 3
            // drops row 12 and puts 13 and 14 on 0 and 1.
            if (row + shift >= 0) CopyRow(row, row + shift);
            EmptyRow(row);
        }
    } else if (shift > 0) {
        // Downwards the bottom row must go first, for the same reason.
        for (std::int32_t row = fromBase; row > fromBase - height; --row) {
            CopyRow(row, row + shift);
            EmptyRow(row);
        }
    }
}

std::uint32_t CCBuffer::Cell(std::int32_t row, std::int32_t column) const {
    if (!ValidRow(row) || column < 0 || column >= kCells) return 0;
    return cells_[row][column];
}

std::uint32_t CCBuffer::RowFlag(std::int32_t row) const {
    return ValidRow(row) ? rowFlags_[row] : 0;
}

CCBufferPair::CCBufferPair(std::int32_t channelIndex, CCBufferFactoryI* factory)
    : channelIndex_(channelIndex), factory_(factory) {}

CCBufferPair::~CCBufferPair() {
    ReleaseBuffers();
}

// If the factory supplies just one memory, it is kept and a later call asks for the missing one
// alone.
bool CCBufferPair::Start() {
    if (started_) return true;
    if (factory_ == nullptr) return false;
    if (memoryA_ == nullptr) memoryA_ = factory_->CreateBuffer(this);
    if (memoryB_ == nullptr) memoryB_ = factory_->CreateBuffer(this);
    if (memoryA_ == nullptr || memoryB_ == nullptr) return false;
    current_ = displayed_ = memoryA_;
    started_ = true;
    return true;
}

void CCBufferPair::Clear() {
    if (memoryA_ != nullptr) memoryA_->Clear();
    if (memoryB_ != nullptr) memoryB_->Clear();
    mode_ = kModeText;
    // By default the channel stops here and ignores edits until a mode command calls Start again;
    // the memories are kept.
    started_ = !restartStopped_ && memoryA_ != nullptr && memoryB_ != nullptr;
    current_ = displayed_ = memoryA_;
}

// Like the other forwarding methods, drops the call while the channel is not started.
void CCBufferPair::PutChar(std::uint32_t code) {
    if (CCBufferI* memory = Active()) memory->PutChar(code);
}

void CCBufferPair::PutCharAt(std::int32_t offset, std::uint32_t code) {
    if (CCBufferI* memory = Active()) memory->PutCharAt(offset, code);
}

bool CCBufferPair::RowHasContent() {
    CCBufferI* memory = Active();
    return memory != nullptr && memory->RowHasContent();
}

void CCBufferPair::SetCursor(std::int32_t row, std::int32_t column) {
    if (CCBufferI* memory = Active()) memory->SetCursor(row, column);
}

void CCBufferPair::SetAttributes(std::uint32_t value, std::uint32_t mask) {
    if (CCBufferI* memory = Active()) memory->SetAttributes(value, mask);
}

void CCBufferPair::Backspace() {
    if (CCBufferI* memory = Active()) memory->Backspace();
}

void CCBufferPair::TabOffset(std::int32_t count) {
    if (CCBufferI* memory = Active()) memory->TabOffset(count);
}

void CCBufferPair::DeleteToEndOfRow() {
    if (CCBufferI* memory = Active()) memory->DeleteToEndOfRow();
}

void CCBufferPair::TextMode() {
    if (!Start()) return;
    // Text is a roll-up window of the whole screen.
    RollUpMode(CCBuffer::kRows);
    // Must follow RollUpMode, which sets kModeRollUp. It also means a repeated text command passes
    // that method's early return and clears the screen again.
    mode_ = kModeText;
}

void CCBufferPair::RollUpMode(std::int32_t height) {
    if (!Start()) return;
    // Repeating the command with the same height keeps the text and a base row moved by
    // PreambleAddress.
    if (mode_ == kModeRollUp && windowHeight_ == height) return;
    mode_ = kModeRollUp;
    baseRow_ = CCBuffer::kRows - 1;
    windowHeight_ = height;
    displayed_->Clear();
    displayed_->SetCursor(baseRow_, 1);
    current_ = displayed_;
}

void CCBufferPair::PaintOnMode() {
    if (!Start()) return;
    mode_ = kModePaintOn;
    current_ = displayed_;
    displayed_->Clear();
}

void CCBufferPair::PopOnMode() {
    if (!Start()) return;
    // A repeated command must not disturb the caption being built.
    if (mode_ == kModePopOn) return;
    mode_ = kModePopOn;
    current_ = OtherThan(displayed_);
}

void CCBufferPair::EndOfCaption() {
    if (!started_) return;
    mode_ = kModePopOn;
    // Only pointers change hands. If B was being written while A was shown, B is now shown and A
    // receives the next caption.
    displayed_ = current_;
    current_ = OtherThan(displayed_);
}

void CCBufferPair::EraseDisplayed() {
    if (!started_ || displayed_ == nullptr) return;
    displayed_->Clear();
    // Clear has put the cursor on row 1, but roll-up text belongs on the base row.
    if (mode_ == kModeRollUp) current_->SetCursor(baseRow_, 1);
}

void CCBufferPair::EraseNonDisplayed() {
    if (!started_) return;
    if (mode_ == kModePopOn)
        current_->Clear();
    else
        OtherThan(displayed_)->Clear();
}

void CCBufferPair::CarriageReturn() {
    if (!started_ || (mode_ != kModeText && mode_ != kModeRollUp)) return;
    // Above the base row there is still room, so the cursor just moves down; the window scrolls
    // once the base row is reached.
    if (current_->GetRow() < baseRow_) {
        current_->SetCursor(current_->GetRow() + 1, 1);
        return;
    }
    current_->RollUp(baseRow_, windowHeight_);
    current_->SetCursor(baseRow_, 1);
    current_->OnRolledUp();
    rolled_ = true;
}

void CCBufferPair::CommitRoll() {
    // Several scrolls before a commit lead to one OnRollCommitted.
    if (!started_ || !rolled_) return;
    current_->OnRollCommitted();
    rolled_ = false;
}

void CCBufferPair::PreambleAddress(std::int32_t row, std::int32_t column) {
    if (!started_) return;
    if (mode_ == kModeRollUp) {
        if (row == baseRow_) return;
        // In roll-up mode the address moves the whole window, not just the cursor: base 14 to 4
        // with height 3 takes rows 12..14 to 2..4.
        current_->MoveRows(baseRow_, row, windowHeight_);
        current_->SetCursor(row, column);
        baseRow_ = row;
        return;
    }
    current_->SetCursor(row, column);
}

// Pointers are nulled as they are handed back, so a second call, such as the destructor's, finds
// nothing to release.
void CCBufferPair::ReleaseBuffers() {
    for (CCBufferI** memory : {&memoryA_, &memoryB_}) {
        if (*memory == nullptr) continue;
        (*memory)->OnRelease();
        if (factory_ != nullptr) factory_->DeleteBuffer(*memory);
        *memory = nullptr;
    }
    current_ = displayed_ = nullptr;
    started_ = false;
}

}  // namespace CAPTION
