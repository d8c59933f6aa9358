#pragma once

#include <cstdint>
#include <vector>

#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"
#include "framework/media/caption_memory.h"

namespace WebVtt {

// The character a caption cell code stands for: the basic set with the
// caption replacements, the special and the two extended sets; a solid
// block for anything else. An empty cell (0) reads as a blank.
std::uint32_t CaptionCharacter(std::uint32_t code);

// One captured caption screen: the rows that hold text, each with the column
// of its first character and its text (tags for italics and underline, the
// characters WebVTT reserves escaped), and the times and caption mode it was
// captured with.
class CCSUBTITLE : public QXLibrary::QXLOGX {
public:
    struct Row {
        std::int32_t row = 0;
        std::int32_t column = 0;  // 0-based column of the first character
        std::uint64_t textOffset = 0;
    };

    CCSUBTITLE();

    // No rows, no text, times and mode 0.
    void Empty();
    // Captures every row of the memory from its first to its last character
    // that is not blank; false (the subtitle then partly filled) when memory
    // fails.
    bool TakeScreen(const CAPTION::CCBuffer& memory);
    bool AppendRow(std::int32_t row, std::int32_t column, const std::uint32_t* cells,
                   std::int32_t count);

    bool operator==(const CCSUBTITLE& other) const;
    bool operator!=(const CCSUBTITLE& other) const { return !(*this == other); }

    const std::vector<Row>& Rows() const { return rows_; }
    // The text of one row entry.
    const char* RowText(const Row& row) const { return text_.Data() + row.textOffset; }
    bool HasText() const { return text_.Count() != 0; }

    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int32_t mode = 0;

private:
    bool AppendCell(std::uint32_t cell);

    std::vector<Row> rows_;
    STRINGBUFFER text_;
};

}  // namespace WebVtt
