#include <gtest/gtest.h>

#include <vector>

#include "plugins/mxf/mux/shown_positions.h"

namespace {

using MXFMux::ShownPositions;
using Fault = ShownPositions::Fault;

// Positions in coded order: reordering within a decoder's picture buffer passes, a position
// no picture names is found once more than 16 shown after it have come (or at the end), and
// one named twice at once.
TEST(ShownPositions, HolesAndTwiceNamedEditUnits) {
    struct Case {
        const char* name;
        std::vector<int64_t> positions;
        Fault fault;
        size_t at;  // the picture after which it shows; positions.size() for the end
        int64_t first, last;
    };
    std::vector<int64_t> ip, hole, late;
    for (int64_t n = 0; n < 60; ++n) ip.push_back(n);
    for (int64_t n = 0; n < 60; ++n) hole.push_back(n < 10 ? n : n + 3);
    // 16 pictures shown after position 20 come before it: still within the buffer.
    for (int64_t n = 0; n < 20; ++n) late.push_back(n);
    for (int64_t n = 21; n <= 36; ++n) late.push_back(n);
    late.push_back(20);
    std::vector<int64_t> endHole = ip;
    endHole.insert(endHole.end(), {61, 62});
    const Case cases[] = {
        {"in order", ip, Fault::kNone, 0, 0, 0},
        {"B pictures", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}, Fault::kNone, 0, 0, 0},
        {"held back 16", late, Fault::kNone, 0, 0, 0},
        {"leading pictures", {0, -2, -1, 3, 1, 2}, Fault::kNone, 0, 0, 0},
        {"hole of three", hole, Fault::kMissing, 26, 10, 12},
        {"hole at the end", endHole, Fault::kMissing, endHole.size(), 60, 60},
        {"twice", {0, 1, 2, 2, 3}, Fault::kTwice, 3, 2, 2},
        {"twice after reordering", {0, 3, 1, 2, 1}, Fault::kTwice, 4, 1, 1},
        {"twice before the first", {0, -1, -1}, Fault::kTwice, 2, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownPositions positions;
        Fault fault = Fault::kNone;
        size_t at = 0;
        for (; at < c.positions.size() && fault == Fault::kNone; ++at)
            fault = positions.Note(c.positions[at]);
        if (fault == Fault::kNone) {
            fault = positions.End();
        } else {
            --at;
        }
        EXPECT_EQ(fault, c.fault);
        if (c.fault == Fault::kNone) continue;
        EXPECT_EQ(at, c.at);
        EXPECT_EQ(positions.First(), c.first);
        EXPECT_EQ(positions.Last(), c.last);
    }
}

}  // namespace
