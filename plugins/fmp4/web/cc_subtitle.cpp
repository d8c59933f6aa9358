/*
 * Turns a caption screen into rows of escaped WebVTT text that can be compared and written as
 * cues. TakeScreen trims each row to the span between its first and last visible cell and passes
 * it to AppendRow, which places the style tags while AppendCell maps and escapes each character.
 * The rows share one text buffer: a row entry holds only its position and the offset where its
 * NUL-ended text begins, so an entry is of use only together with the subtitle that made it.
 */
#include "plugins/fmp4/web/cc_subtitle.h"

#include <cstring>
#include <new>

namespace WebVtt {

namespace {

constexpr std::uint32_t kSolidBlock = 0x2588;

// Indexed by the code less 0x1130: 0x1137 gives entry 7, the music note 0x266A.
constexpr std::uint16_t kSpecial[16] = {0x00AE, 0x00B0, 0x00BD, 0x00BF, 0x2122, 0x00A2,
                                        0x00A3, 0x266A, 0x00E0, 0x0020, 0x00E8, 0x00E2,
                                        0x00EA, 0x00EE, 0x00F4, 0x00FB};

constexpr std::uint16_t kExtended1[32] = {
    0x00C1, 0x00C9, 0x00D3, 0x00DA, 0x00DC, 0x00FC, 0x2018, 0x00A1, 0x002A, 0x0027, 0x2014,
    0x00A9, 0x2120, 0x2022, 0x201C, 0x201D, 0x00C0, 0x00C2, 0x00C7, 0x00C8, 0x00CA, 0x00CB,
    0x00EB, 0x00CE, 0x00CF, 0x00EF, 0x00D4, 0x00D9, 0x00F9, 0x00DB, 0x00AB, 0x00BB};

constexpr std::uint16_t kExtended2[32] = {
    0x00C3, 0x00E3, 0x00CD, 0x00CC, 0x00EC, 0x00D2, 0x00F2, 0x00D5, 0x00F5, 0x007B, 0x007D,
    0x005C, 0x005E, 0x005F, 0x007C, 0x007E, 0x00C4, 0x00E4, 0x00D6, 0x00F6, 0x00DF, 0x00A5,
    0x00A4, 0x007C, 0x00C5, 0x00E5, 0x00D8, 0x00F8, 0x250C, 0x2510, 0x2514, 0x2518};

constexpr std::uint32_t kItalic = CAPTION::kItalic;
constexpr std::uint32_t kUnderline = CAPTION::kUnderline;

// Looks at the low 16 bits alone, so bits set above them do not turn an empty cell or a space into
// text. Code 0x1139 is not blank here, although CaptionCharacter makes it a space, so it can begin
// or end a row.
bool IsBlank(std::uint32_t cell) {
    const std::uint32_t code = cell & 0xFFFFu;
    return code == 0 || code == 0x20;
}

}  // namespace

std::uint32_t CaptionCharacter(std::uint32_t code) {
    if (code == 0) return 0x20;
    // ASCII apart from the listed replacements: 0x5C is an accented e, while a real backslash
    // comes from the second extended set as 0x132B.
    if (code >= 0x20 && code <= 0x7F) {
        switch (code) {
            case 0x2A:
                return 0x00E1;
            case 0x5C:
                return 0x00E9;
            case 0x5E:
                return 0x00ED;
            case 0x5F:
                return 0x00F3;
            case 0x60:
                return 0x00FA;
            case 0x7B:
                return 0x00E7;
            case 0x7C:
                return 0x00F7;
            case 0x7D:
                return 0x00D1;
            case 0x7E:
                return 0x00F1;
            case 0x7F:
                return kSolidBlock;
            default:
                return code;
        }
    }
    if (code >= 0x1130 && code <= 0x113F) return kSpecial[code - 0x1130];
    if (code >= 0x1220 && code <= 0x123F) return kExtended1[code - 0x1220];
    if (code >= 0x1320 && code <= 0x133F) return kExtended2[code - 0x1320];
    return kSolidBlock;
}

CCSUBTITLE::CCSUBTITLE() {
    try {
        rows_.reserve(64);
    } catch (const std::bad_alloc&) {
        // Rows are then taken on demand.
    }
}

void CCSUBTITLE::Empty() {
    // Clearing keeps the vector's capacity, so a subtitle that is filled again and again seldom
    // has to allocate.
    rows_.clear();
    text_.Clear();
    start = end = 0;
    mode = 0;
}

bool CCSUBTITLE::TakeScreen(const CAPTION::CCBuffer& memory) {
    Empty();
    std::uint32_t cells[CAPTION::CCBuffer::kCells];
    for (std::int32_t row = 0; row < CAPTION::CCBuffer::kRows; ++row) {
        std::int32_t first = 0, last = 0;
        // Columns of the memory count from 1, which leaves 0 free to mean that no character was
        // found yet.
        for (std::int32_t column = 1; column <= CAPTION::CCBuffer::kLastColumn; ++column) {
            if (IsBlank(memory.Cell(row, column))) continue;
            if (first == 0) first = column;
            last = column;
        }
        // A blank row leaves no entry, so an erased screen ends up with no rows and no text.
        if (first == 0) continue;
        for (std::int32_t column = first; column <= last; ++column)
            cells[column - first] = memory.Cell(row, column);
        // Blanks inside the span are kept. Text in memory columns 5 to 9 is passed on as column 4,
        // counted from 0, with 5 cells.
        if (!AppendRow(row, first - 1, cells, last - first + 1)) return false;
    }
    return true;
}

bool CCSUBTITLE::AppendCell(std::uint32_t cell) {
    // Mapped before the escape test, so the test sees the character that will really be written.
    const std::uint32_t character = CaptionCharacter(cell & 0xFFFFu);
    switch (character) {
        case '<':
            return text_.AppendText("&lt;");
        case '>':
            return text_.AppendText("&gt;");
        // WebVTT reads an ampersand as the start of a character reference.
        case '&':
            return text_.AppendText("&amp;");
        default:
            return text_.AppendCodePoint(character);
    }
}

bool CCSUBTITLE::AppendRow(std::int32_t row, std::int32_t column, const std::uint32_t* cells,
                           std::int32_t count) {
    const std::uint64_t offset = text_.Count();
    bool italic = false, underline = false;
    std::int32_t italicFrom = 0, underlineFrom = 0;
    // Both styles end together: close the later-opened one first.
    auto closeBoth = [&] {
        // Tags must nest. Styles that open in the same cell are written italics first, so a tie
        // closes underline first; underline from cell 2 with italics from cell 5 closes italics
        // first.
        return text_.AppendText(underlineFrom >= italicFrom ? "</u></i>" : "</i></u>");
    };
    bool ok = true;
    for (std::int32_t i = 0; ok && i < count; ++i) {
        const bool nowItalic = (cells[i] & kItalic) != 0;
        const bool nowUnderline = (cells[i] & kUnderline) != 0;
        if (italic && underline && !nowItalic && !nowUnderline) {
            ok = closeBoth();
        } else {
            // Underline closes before italics change and opens after them, so a cell that swaps
            // one style for the other gets "</u><i>" or "</i><u>", with no overlap.
            if (underline && !nowUnderline) ok = text_.AppendText("</u>");
            if (ok && italic != nowItalic) ok = text_.AppendText(nowItalic ? "<i>" : "</i>");
            if (ok && !underline && nowUnderline) ok = text_.AppendText("<u>");
        }
        // Must run before the flags below are updated, as it compares this cell with the previous
        // one.
        if (!italic && nowItalic) italicFrom = i;
        if (!underline && nowUnderline) underlineFrom = i;
        italic = nowItalic;
        underline = nowUnderline;
        ok = ok && AppendCell(cells[i]);
    }
    // Styles still on at the last cell are closed here, so no tag reaches into the next row.
    if (ok && italic && underline)
        ok = closeBoth();
    else if (ok && italic)
        ok = text_.AppendText("</i>");
    else if (ok && underline)
        ok = text_.AppendText("</u>");
    if (!ok || !text_.AppendNul()) return false;
    try {
        // The entry is added only once the row's text is complete, so Rows() never names a
        // half-written row.
        rows_.push_back({row, column, offset});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Times and mode are left out on purpose of the comparison: the same screen captured later counts
// as equal, which lets the handler keep one cue running.
bool CCSUBTITLE::operator==(const CCSUBTITLE& other) const {
    if (rows_.size() != other.rows_.size() || text_.Count() != other.text_.Count()) return false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& a = rows_[i];
        const Row& b = other.rows_[i];
        if (a.row != b.row || a.column != b.column || a.textOffset != b.textOffset) return false;
    }
    // With no text the pointers are not handed to memcmp, which must not be given null even for
    // zero bytes.
    return text_.Count() == 0 || std::memcmp(text_.Data(), other.text_.Data(), text_.Count()) == 0;
}

}  // namespace WebVtt
