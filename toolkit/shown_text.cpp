#include "toolkit/shown_text.h"

#include <cstdio>

namespace TK {

namespace {

// The code point of the UTF-8 sequence at `at` and its length; a byte that starts no
// well-formed sequence is taken alone (as its own value).
char32_t Decode(const std::string& text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size()) {
        length = 1;
        return lead;
    }
    char32_t point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        point = (point << 6) | (next & 0x3F);
    }
    return point;
}

std::string CodeName(char32_t point) {
    char code[16];
    std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(point));
    return code;
}

}  // namespace

std::string ShownText(const std::string& utf8, ShownAs as) {
    static const struct {
        char32_t point;
        const char* name;
    } kUnseen[] = {
        {0x00A0, "<no-break space>"},
        {0x202F, "<narrow no-break space>"},
        {0x200B, "<zero-width space>"},
        {0xFEFF, "<zero-width no-break space>"},
    };
    std::string shown;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        const char32_t point = Decode(utf8, i, length);
        const char* name = nullptr;
        for (const auto& unseen : kUnseen)
            if (length > 1 && point == unseen.point) name = unseen.name;
        if (name != nullptr) {
            shown += name;
        } else if (length == 1 && point > 0x7F) {
            // A byte of no UTF-8 sequence: as it is in a text, by its value in a name.
            if (as == ShownAs::kName) {
                char byte[16];
                std::snprintf(byte, sizeof byte, "<byte %02X>", static_cast<unsigned>(point));
                shown += byte;
            } else {
                shown += utf8[i];
            }
        } else if (point < 0x20 || point == 0x7F || (as == ShownAs::kName && point > 0x7F)) {
            shown += CodeName(point);
        } else {
            shown.append(utf8, i, length);
        }
        i += length;
    }
    return shown;
}

}  // namespace TK
