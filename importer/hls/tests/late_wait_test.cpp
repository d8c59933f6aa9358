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

}  // namespace
