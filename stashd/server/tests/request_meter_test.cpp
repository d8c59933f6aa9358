/*
 * Feeds the meter byte counts by hand and checks how much it lets the next read take, so that a
 * read never runs into the following message.
 */
#include "stashd/server/request_meter.h"

#include <gtest/gtest.h>

namespace {

KRVD::MessageHeader Header(std::int32_t code, std::uint64_t size1, std::uint64_t size2) {
    KRVD::MessageHeader h;
    h.code = code;
    h.size1 = size1;
    h.size2 = size2;
    return h;
}

TEST(RequestMeter, AllowsTheHeaderThenTheBodiesOfOneMessage) {
    KRVD::RequestMeter meter;
    EXPECT_EQ(meter.Allowance(1000), 48u);
    EXPECT_EQ(meter.Allowance(10), 10u);
    EXPECT_FALSE(meter.Consumed(10, {}));
    // 48 bytes of header less the 10 already consumed.
    EXPECT_EQ(meter.Allowance(1000), 38u);
    EXPECT_FALSE(meter.Consumed(38, Header(1, 5, 100)));
    // The two bodies count together: 5 + 100.
    EXPECT_EQ(meter.Allowance(1000), 105u);
    EXPECT_TRUE(meter.Consumed(105, {}));
    EXPECT_EQ(meter.Allowance(1000), 48u);
    // A header without bodies is a whole message.
    EXPECT_TRUE(meter.Consumed(48, Header(0, 0, 0)));
    EXPECT_EQ(meter.Allowance(1000), 48u);
}

TEST(RequestMeter, SizesThatOverflowStillKeepOneMessageApart) {
    KRVD::RequestMeter meter;
    // In 64 bits this sum would wrap to 9; the full 4096 expected below shows that the wrapped
    // value is not used.
    EXPECT_FALSE(meter.Consumed(48, Header(1, ~0ull, 10)));
    EXPECT_EQ(meter.Allowance(4096), 4096u);
}

}  // namespace
