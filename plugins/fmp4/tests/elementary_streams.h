#pragma once

// Cutting ffmpeg-made elementary streams into the samples an encoder
// delivers: H.264 access units and ADTS frames. No test framework, so the
// benchmark uses it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fmp4e2e {

// Access units of a stream without delimiters: one begins at every NAL unit
// that follows a slice (each picture here is a single slice).
inline std::vector<std::string> AccessUnits(const std::string& s) {
    std::vector<std::string> units;
    std::size_t begin = 0;
    bool afterSlice = false;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const std::size_t code = i > 0 && s[i - 1] == 0 ? i - 1 : i;
        const int type = s[i + 3] & 0x1F;
        if (afterSlice) {
            units.push_back(s.substr(begin, code - begin));
            begin = code;
        }
        afterSlice = type == 1 || type == 5;
        i += 3;
    }
    units.push_back(s.substr(begin));
    return units;
}

inline std::vector<std::string> AdtsFrames(const std::string& s) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + 7 <= s.size();) {
        const std::size_t length = (static_cast<std::size_t>(s[at + 3] & 0x03) << 11) |
                                   (static_cast<std::uint8_t>(s[at + 4]) << 3) |
                                   (static_cast<std::uint8_t>(s[at + 5]) >> 5);
        if (length < 7 || at + length > s.size()) break;
        frames.push_back(s.substr(at, length));
        at += length;
    }
    return frames;
}

}  // namespace fmp4e2e
