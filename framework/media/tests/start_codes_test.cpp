/*
 * Checks the search for the byte patterns 00 00 01 and 00 00 00 01 that separate units in a video
 * stream. Find and UnitEnd work on a whole buffer, while Tracker is fed one byte at a time and
 * keeps its state between calls.
 */
#include "framework/media/start_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "at:length" of every start code, each search resuming after the unit's
// header byte.
std::string Scan(const std::string& s, StartCodes::Placement placement) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::uint32_t>(s.size());
    std::string out;
    StartCodes::Found found;
    std::uint32_t from = 0;
    // When a code ends the buffer, the next search starts one past the length, so Find must accept
    // that and report nothing.
    while (StartCodes::Find(data, length, from, &found, placement)) {
        out += std::to_string(found.at) + ":" + std::to_string(found.length) + " ";
        from = found.unit + 1;
    }
    return out;
}

TEST(StartCodes, FindsThreeAndFourByteCodesWhereTheRuleAllowsThem) {
    using P = StartCodes::Placement;
    // The lengths are explicit because the bytes contain zeros, which would end a plain literal.
    // In the first row the code at 0 has its header at 3, the search resumes at 4, and the three
    // zeros from 5 make a four-byte code.
    struct Case {
        std::string bytes;
        P placement;
        std::string expected;
    } cases[] = {
        {std::string("\0\0\1\x67\x11\0\0\0\1\x68", 10), P::kHeaderFollows, "0:3 5:4 "},
        // Extra leading zeros belong to the unit before.
        {std::string("\x09\0\0\0\0\1\x65", 7), P::kHeaderFollows, "2:4 "},
        // A code as the last bytes: only where no header byte is needed.
        {std::string("\0\0\1\x67\0\0\1", 7), P::kHeaderFollows, "0:3 "},
        {std::string("\0\0\1\x67\0\0\1", 7), P::kAnywhere, "0:3 4:3 "},
        {std::string("\0\0\0\1", 4), P::kHeaderFollows, ""},
        {std::string("\0\0\0\1", 4), P::kAnywhere, "0:4 "},
        {std::string("\0\1\0\2\0\0\2", 7), P::kAnywhere, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Scan(c.bytes, c.placement), c.expected);
}

TEST(StartCodes, UnitEndStopsAtTheNextCodeOrTheEnd) {
    const std::string s("\0\0\1\x67\x11\x22\0\0\0\1\x68\x33", 12);
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    // The unit with its header at 3 ends at 6, where the next code's first zero stands, not at 7.
    // The last unit has no code after it and ends at the length, 12.
    EXPECT_EQ(StartCodes::UnitEnd(data, 12, 3), 6u);
    EXPECT_EQ(StartCodes::UnitEnd(data, 12, 10), 12u);
}

TEST(StartCodes, TrackerCompletesOnAnyCodeFedByteByByte) {
    const std::vector<std::pair<std::string, int>> cases = {
        {std::string("\0\0\1", 3), 1},
        {std::string("\0\0\0\1", 4), 1},
        {std::string("\0\1\0\0\x02\0\0\1\0\0\0\0\1", 13), 2},
        {std::string("\0\x05\0\1", 4), 0},
    };
    for (const auto& [bytes, expected] : cases) {
        // A fresh tracker for each row, so zeros at the end of one cannot count towards the next.
        StartCodes::Tracker tracker;
        int complete = 0;
        for (char c : bytes) complete += tracker.Step(static_cast<std::uint8_t>(c));
        // In the third row the 2 breaks the first pair of zeros; the codes complete at bytes 7 and
        // 12.
        EXPECT_EQ(complete, expected);
    }
}

}  // namespace
