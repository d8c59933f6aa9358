// The main of every test program. gtest reports the tests of a suite whose
// set-up failed as skipped, and ctest counts a skip as no failure, so a
// peer that did not start would leave the run green. A test that starts in
// such a suite ends the process at once with a failure instead (ctest runs
// one test per process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SuiteSetUpCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override {
        const ::testing::TestSuite* suite =
            ::testing::UnitTest::GetInstance()->current_test_suite();
        if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
        std::printf("[  FAILED  ] %s.%s: the suite's set-up failed\n", test.test_suite_name(),
                    test.name());
        std::fflush(stdout);
        std::_Exit(1);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpCheck());
    return RUN_ALL_TESTS();
}
