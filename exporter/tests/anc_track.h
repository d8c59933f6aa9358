#pragma once
// The bytes of an MXF's ANC data track, as ffmpeg copies its packets out, and the
// pop-on captions they show.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace exporttest {

inline std::string AncTrackBytes(const std::string& mxf) {
    std::string data;
    EXPECT_EQ(kelix_test::RunCommand(
                  "ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -map 0:d:0 -c copy -f data -",
                  &data),
              0);
    return data;
}

// The pop-on captions of the MXF's ANC track, "shown" and "erased" times in
// milliseconds: ffprobe gives each data packet's time and size, ffmpeg the
// packets' bytes; in each caption distribution packet (96 69, cc_data
// section 72) the field-1 pairs (marker FC) are read as a decoder would: an
// end of caption (14 2F) shows, an erase of displayed memory (14 2C) takes
// away, a control code sent again at once counts once. A caption still
// shown at the end ends at `endMs`.
inline std::vector<long> AncCueTimes(const std::string& mxf, long endMs) {
    const std::string data = exporttest::AncTrackBytes(mxf);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    std::vector<long> cues;
    bool shown = false;
    unsigned last = 0;
    std::size_t from = 0;
    for (const std::string& line : kelix_test::Lines(
             kelix_test::CommandOutput("ffprobe -v error -select_streams d:0 -show_entries "
                                       "packet=pts_time,size -of csv=p=0 " +
                                       kelix_test::Quote(mxf)))) {
        const std::size_t comma = line.find(',');
        const long ms = std::lround(std::stod(line.substr(0, comma)) * 1000);
        const std::size_t to = from + std::stoul(line.substr(comma + 1));
        for (std::size_t i = from; i + 10 < to && i + 10 < data.size(); ++i) {
            if (at(i) != 0x96 || at(i + 1) != 0x69 || at(i + 7) != 0x72) continue;
            const std::size_t count = at(i + 8) & 0x1F;
            for (std::size_t t = 0; t < count && i + 11 + 3 * t < to; ++t) {
                const std::size_t triple = i + 9 + 3 * t;
                if (at(triple) != 0xFC) continue;
                const unsigned pair = (at(triple + 1) & 0x7Fu) << 8 | (at(triple + 2) & 0x7Fu);
                if (pair == 0) continue;
                const bool control = (pair >> 8) >= 0x10 && (pair >> 8) < 0x20;
                if (control && pair == last) {
                    last = 0;
                    continue;
                }
                last = pair;
                if ((pair == 0x142F && !shown) || (pair == 0x142C && shown)) {
                    cues.push_back(ms);
                    shown = !shown;
                }
            }
            break;
        }
        from = to;
    }
    if (shown) cues.push_back(endMs);
    return cues;
}

}  // namespace exporttest
