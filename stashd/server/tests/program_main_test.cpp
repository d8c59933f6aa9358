/*
 * Enters the program's main function twice within one process and checks that only the first entry
 * does its work.
 */
#include <gtest/gtest.h>

#include "protocols/stashd/tests/stashd_process.h"
#include "stashd/server/service_wrapper.h"

namespace {

TEST(ProgramMain, ASecondEntryInTheSameProcessEndsWithOne) {
    stashd_test::Tree tree;
    tree.Enter();
    const char* args[] = {"stashd", "-remove"};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(KRVD::ProgramMain(2, args), 0);
    const std::string first = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(first.find("[info]: Service not installed"), std::string::npos) << first;

    ::testing::internal::CaptureStdout();
    // The arguments are the same as before, so the different result can come only from state the
    // first call left in the process.
    EXPECT_EQ(KRVD::ProgramMain(2, args), 1);
    const std::string second = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(second.find("Second call to main() detected. Exiting..."), std::string::npos)
        << second;
}

}  // namespace
