#include "importer/hls/late_wait.h"

#include <gtest/gtest.h>

namespace {

TEST(LateWait, TellsOnceAfterTheGraceAndEndsAfresh) {
    HLS::LateWait wait;
    EXPECT_FALSE(wait.Waiting());
    EXPECT_FALSE(wait.TellNow());  // no wait begun
    EXPECT_FALSE(wait.PastGrace(5000));
    EXPECT_FALSE(wait.PastGrace(5000 + HLS::LateWait::kGraceMs - 1));
    EXPECT_TRUE(wait.PastGrace(5000 + HLS::LateWait::kGraceMs));
    EXPECT_TRUE(wait.TellNow());
    EXPECT_FALSE(wait.TellNow());
    EXPECT_TRUE(wait.End());
    // A second wait starts its own grace and is told again.
    EXPECT_FALSE(wait.Waiting());
    EXPECT_FALSE(wait.PastGrace(9000));
    EXPECT_FALSE(wait.End());  // ended before it was told
    EXPECT_FALSE(wait.PastGrace(20000));
}

TEST(LateWait, IsSaidOnceWhenItPassesItsTime) {
    HLS::LateWait wait;
    EXPECT_FALSE(wait.SayNow(1000, 3000));  // not begun
    wait.PastGrace(1000);
    EXPECT_FALSE(wait.SayNow(3999, 3000));
    EXPECT_TRUE(wait.SayNow(4000, 3000));
    EXPECT_DOUBLE_EQ(wait.Seconds(4500), 3.5);
    EXPECT_FALSE(wait.SayNow(9000, 3000));
    wait.End();
    wait.PastGrace(10000);
    EXPECT_TRUE(wait.SayNow(13000, 3000));  // a new wait is said again
}

}  // namespace
