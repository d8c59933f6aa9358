// The test programs' main: a test of a suite whose set-up failed ends its
// process with a failure, not as a skip that ctest would not count.
#include <gtest/gtest.h>

#include "testing/support/test_support.h"

TEST(TestMain, ASuiteWhoseSetUpFailedFailsItsTests) {
    int status = 0;
    const std::string out =
        kelix_test::CommandOutput(std::string(KELIX_SUITE_SETUP_FAILURE) + " 2>&1", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("BrokenPeer.WouldPass: the suite's set-up failed"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
}
