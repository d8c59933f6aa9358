/*
 * Turns caption text into one record per caption line: a packed timecode and the bytes that follow
 * it. The reader splits the text into lines, counts them from 1 and hands each one that is neither
 * the first nor blank to the line parser, which splits it at blanks and leans on the timecode and
 * hex helpers. A line that fails in any of them ends the reading.
 */
#include "testing/plugins/scc_reader.h"

#include <cctype>
#include <sstream>

namespace testplugins {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

bool ParseTimecode(const std::string& word, std::uint32_t* timecode) {
    if (word.size() != 11) return false;
    std::uint32_t value = 0;
    for (int field = 0; field < 4; ++field) {
        const char tens = word[field * 3];
        const char units = word[field * 3 + 1];
        if (!Digit(tens) || !Digit(units)) return false;
        if (field < 3 && word[field * 3 + 2] != ':' && !(field == 2 && word[8] == ';'))
            return false;
        // Each field goes in as two BCD digits below the earlier ones, so 01:02:03:04 becomes
        // 0x01020304.
        value = (value << 8) | static_cast<std::uint32_t>(((tens - '0') << 4) | (units - '0'));
    }
    *timecode = value;
    return true;
}

bool ParseLine(const std::string& line, CaptionLine* caption) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || !ParseTimecode(word, &caption->timecode)) return false;
    while (words >> word) {
        if (word.size() != 4) return false;
        for (int i = 0; i < 4; i += 2) {
            const int high = Hex(word[i]);
            const int low = Hex(word[i + 1]);
            if (high < 0 || low < 0) return false;
            caption->bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    return true;
}

}  // namespace

bool ReadSccText(const std::string& text, std::vector<CaptionLine>* lines, int* badLine) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline leaves the '\r' of a CRLF ending; kept, it would make a blank line look filled
        // and so malformed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 || line.find_first_not_of(" \t") == std::string::npos) continue;
        CaptionLine caption;
        if (!ParseLine(line, &caption)) {
            if (badLine != nullptr) *badLine = number;
            return false;
        }
        // Captions are appended, so a caller that reuses the vector clears it first, and those
        // before a bad line stay in it after a failure.
        lines->push_back(std::move(caption));
    }
    return true;
}

}  // namespace testplugins
