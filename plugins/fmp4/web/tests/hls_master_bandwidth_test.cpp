#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "plugins/fmp4/web/hls_multiplexer_master.h"

namespace {

// BANDWIDTH = (rate x 1.5 + so far + sound) x 1.05, in whole bits per second.
TEST(HlsMasterBandwidth, ComputedInSixtyFourBitsAndHeldToTheInt32Range) {
    struct Case {
        std::int64_t video, soFar, audio;
        std::int32_t expected;
    } cases[] = {
        {10000000, 0, 0, 15750000},
        {8000000, 0, 128000, 12734400},
        // Above about 14.3 Mbit/s rate x 150 no longer fits 32 bits.
        {20000000, 0, 0, 31500000},
        {50000000, 0, 64000, 78817200},
        {1000000, 1709400, 0, 3369870},
        {3000000000LL, 0, 0, std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 128000,
         std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HLSMULTIPLEXERMASTER::AddBandwidth(c.video, c.soFar, c.audio), c.expected)
            << c.video << " " << c.soFar << " " << c.audio;
}

}  // namespace
