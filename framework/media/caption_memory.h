#pragma once

#include <cstdint>

#include "framework/core/logx.h"
#include "framework/media/caption_state.h"

// What a CEA-608 caption decoder keeps on screen: caption memories of 15 rows
// by 32 columns and the caption channels that pair a displayed memory with a
// non-displayed one under a captioning mode.
namespace CAPTION {

// Character cell: low 16 bits the character code, high 16 bits attributes.
constexpr std::uint32_t kAttributeMask = 0xFFFF0000u;
constexpr std::uint32_t kColourShift = 16;
constexpr std::uint32_t kColourMask = 0x7u << kColourShift;
constexpr std::uint32_t kItalic = 1u << 19;
constexpr std::uint32_t kFlash = 1u << 20;
constexpr std::uint32_t kUnderline = 1u << 21;

// One caption memory. Holds no data; hooks have no action by default.
class CCBufferI {
public:
    virtual ~CCBufferI() = default;
    virtual void Clear() = 0;
    // Row clamped to 0..14, column to 1..32.
    virtual void SetCursor(std::int32_t row, std::int32_t column) = 0;
    virtual bool RowHasContent() = 0;
    virtual void ClearRowFlag() = 0;
    virtual void PutChar(std::uint32_t code) = 0;
    // Writes beside the cursor without moving it.
    virtual void PutCharAt(std::int32_t offset, std::uint32_t code) = 0;
    virtual void SetAttributes(std::uint32_t value, std::uint32_t mask) = 0;
    virtual void Backspace() = 0;
    virtual void DeleteToEndOfRow() = 0;
    virtual std::int32_t GetRow() = 0;
    virtual std::int32_t GetColumn() = 0;
    // Scrolls the window of `height` rows ending at `baseRow` up by one.
    virtual void RollUp(std::int32_t baseRow, std::int32_t height) = 0;
    virtual void TabOffset(std::int32_t count) = 0;
    virtual void OnRolledUp() {}
    virtual void OnRollCommitted() {}
    // Moves a roll-up window from one base row to another.
    virtual void MoveRows(std::int32_t fromBase, std::int32_t toBase, std::int32_t height) = 0;
    // Called before the memory goes back to its factory.
    virtual void OnRelease() = 0;
};

// One caption channel, driven by the byte-pair parser.
class CCBufferPairI {
public:
    virtual ~CCBufferPairI() = default;
    virtual std::int32_t GetChannelIndex() = 0;
    virtual void Clear() = 0;
    virtual void PutChar(std::uint32_t code) = 0;
    virtual void PutCharAt(std::int32_t offset, std::uint32_t code) = 0;
    virtual bool RowHasContent() = 0;
    virtual void SetCursor(std::int32_t row, std::int32_t column) = 0;
    virtual void SetAttributes(std::uint32_t value, std::uint32_t mask) = 0;
    virtual void Backspace() = 0;
    virtual void TabOffset(std::int32_t count) = 0;
    virtual void TextMode() = 0;
    virtual void RollUpMode(std::int32_t height) = 0;
    virtual void PaintOnMode() = 0;
    virtual void PopOnMode() = 0;
    virtual void EndOfCaption() = 0;
    virtual void DeleteToEndOfRow() = 0;
    virtual void EraseDisplayed() = 0;
    virtual void EraseNonDisplayed() = 0;
    virtual void CarriageReturn() = 0;
    virtual bool IsCurrentDisplayed() = 0;
    virtual void CommitRoll() = 0;
    virtual void PreambleAddress(std::int32_t row, std::int32_t column) = 0;
    virtual CCBufferI* GetDisplayed() = 0;
    virtual std::int32_t GetMode() = 0;
    virtual void ReleaseBuffers() = 0;
};

class CCBuffer : public CCBufferI {
public:
    static constexpr int kRows = 15;
    static constexpr int kCells = 34;  // columns 1..32 plus a spare at each edge
    static constexpr int kLastColumn = 32;

    CCBuffer() { Clear(); }

    void Clear() override;
    void SetCursor(std::int32_t row, std::int32_t column) override;
    bool RowHasContent() override { return (rowFlags_[row_] & 1u) != 0; }
    void ClearRowFlag() override { rowFlags_[row_] &= ~1u; }
    void PutChar(std::uint32_t code) override;
    void PutCharAt(std::int32_t offset, std::uint32_t code) override;
    void SetAttributes(std::uint32_t value, std::uint32_t mask) override;
    void Backspace() override;
    void DeleteToEndOfRow() override;
    std::int32_t GetRow() override { return row_; }
    std::int32_t GetColumn() override { return column_; }
    void RollUp(std::int32_t baseRow, std::int32_t height) override;
    void TabOffset(std::int32_t count) override;
    void MoveRows(std::int32_t fromBase, std::int32_t toBase, std::int32_t height) override;
    void OnRelease() override {}

    // Reading the screen; row 0..14, column 0..33 (others read as 0).
    std::uint32_t Cell(std::int32_t row, std::int32_t column) const;
    std::uint32_t RowFlag(std::int32_t row) const;
    bool IsEmpty() const { return empty_; }
    std::uint32_t Attributes() const { return attributes_; }

private:
    void CopyRow(std::int32_t from, std::int32_t to);
    void EmptyRow(std::int32_t row);

    std::uint32_t cells_[kRows][kCells];
    std::uint32_t rowFlags_[kRows];
    std::int32_t row_ = 1;
    std::int32_t column_ = 1;
    bool empty_ = true;
    std::uint32_t attributes_ = 0;
};

// Modes of a caption channel.
enum CCMode : std::int32_t { kModeText = 0, kModePopOn = 1, kModeRollUp = 2, kModePaintOn = 3 };

class CCBufferPair : public CCBufferPairI, public QXLibrary::QXLOGX {
public:
    // The factory supplies the memories and must outlive the pair.
    CCBufferPair(std::int32_t channelIndex, CCBufferFactoryI* factory);
    // Hands memories still held back to the factory.
    ~CCBufferPair() override;
    CCBufferPair(const CCBufferPair&) = delete;
    CCBufferPair& operator=(const CCBufferPair&) = delete;

    std::int32_t GetChannelIndex() override { return channelIndex_; }
    void Clear() override;
    void PutChar(std::uint32_t code) override;
    void PutCharAt(std::int32_t offset, std::uint32_t code) override;
    bool RowHasContent() override;
    void SetCursor(std::int32_t row, std::int32_t column) override;
    void SetAttributes(std::uint32_t value, std::uint32_t mask) override;
    void Backspace() override;
    void TabOffset(std::int32_t count) override;
    void TextMode() override;
    void RollUpMode(std::int32_t height) override;
    void PaintOnMode() override;
    void PopOnMode() override;
    void EndOfCaption() override;
    void DeleteToEndOfRow() override;
    void EraseDisplayed() override;
    void EraseNonDisplayed() override;
    void CarriageReturn() override;
    bool IsCurrentDisplayed() override { return started_ && current_ == displayed_; }
    void CommitRoll() override;
    void PreambleAddress(std::int32_t row, std::int32_t column) override;
    CCBufferI* GetDisplayed() override { return started_ ? displayed_ : nullptr; }
    std::int32_t GetMode() override { return mode_; }
    void ReleaseBuffers() override;

    bool IsStarted() const { return started_; }
    bool IsRolled() const { return rolled_; }
    std::int32_t BaseRow() const { return baseRow_; }
    std::int32_t WindowHeight() const { return windowHeight_; }
    CCBufferI* Current() const { return current_; }
    CCBufferI* MemoryA() const { return memoryA_; }
    CCBufferI* MemoryB() const { return memoryB_; }
    void SetRestartStopped(bool value) { restartStopped_ = value; }

protected:
    // Creates the memories when missing and marks the channel started; false
    // (still not started) when the factory supplies none.
    bool Start();
    CCBufferI* OtherThan(CCBufferI* memory) const {
        return memory == memoryA_ ? memoryB_ : memoryA_;
    }
    // The current memory while started, else null.
    CCBufferI* Active() const { return started_ ? current_ : nullptr; }

    CCBufferI* memoryA_ = nullptr;
    CCBufferI* memoryB_ = nullptr;
    CCBufferI* current_ = nullptr;
    CCBufferI* displayed_ = nullptr;
    std::int32_t mode_ = kModeText;
    std::int32_t baseRow_ = 14;
    std::int32_t windowHeight_ = 0;
    bool rolled_ = false;
    bool started_ = false;
    bool restartStopped_ = true;
    std::int32_t channelIndex_;
    CCBufferFactoryI* factory_;
};

}  // namespace CAPTION
