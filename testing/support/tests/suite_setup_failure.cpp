// A test program whose only suite fails its set-up, for gtest_main_test.cpp.
#include <gtest/gtest.h>

namespace {

class BrokenPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(false) << "the peer did not start"; }
};

TEST_F(BrokenPeer, WouldPass) {
    SUCCEED();
}

}  // namespace
