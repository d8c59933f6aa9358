#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Caption text of the Scenarist kind: a header line, then lines of a
// timecode "HH:MM:SS:FF" (";" before the frames for drop frame) followed by
// CEA-608 byte pairs as four hex digits each, separated by blanks; empty
// lines are skipped.
namespace testplugins {

struct CaptionLine {
    std::uint32_t timecode = 0;  // BCD bytes hours, minutes, seconds, frames
    std::vector<std::uint8_t> bytes;
};

// False, with the 1-based number of the first bad line, when a line is malformed.
bool ReadSccText(const std::string& text, std::vector<CaptionLine>* lines, int* badLine);

}  // namespace testplugins
