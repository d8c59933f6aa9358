// What the wrapper hands on to the server: the options it does not read itself go
// unchanged and in order, "-service" goes as "-s", and "-nolaunch" changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/stashd/tests/stashd_process.h"
#include "stashd/server/service_wrapper.h"

namespace {

struct ForwardCase {
    std::vector<std::string> args;       // after the program name; each ends with -remove
    std::vector<std::string> forwarded;  // after the program name
};

class WrapperForwarding : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(WrapperForwarding, PassesTheServerItsOwnOptions) {
    stashd_test::Tree tree;
    tree.Enter();
    std::vector<const char*> argv{"/opt/bin/stashd"};
    for (const auto& a : GetParam().args) argv.push_back(a.c_str());
    KRVD::WIN_Wrapper wrapper;
    ::testing::internal::CaptureStdout();
    // "-remove" with nothing installed ends the run after parsing, with 0.
    EXPECT_EQ(wrapper.Execute(static_cast<int>(argv.size()), argv.data()), 0);
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> got;
    for (const char* a : wrapper.forwarded()) got.emplace_back(a);
    std::vector<std::string> want{"/opt/bin/stashd"};
    want.insert(want.end(), GetParam().forwarded.begin(), GetParam().forwarded.end());
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Options, WrapperForwarding,
    ::testing::Values(ForwardCase{{"-remove"}, {}},
                      ForwardCase{{"-d", "-p", "-remove"}, {"-d", "-p"}},
                      ForwardCase{{"-d", "-nolaunch", "-p", "-remove"}, {"-d", "-p"}},
                      ForwardCase{{"-service", "-remove"}, {"-s"}},
                      ForwardCase{{"-v5", "-remove"}, {"-v5"}},
                      ForwardCase{{"-v", "2", "-remove"}, {"-v", "2"}},
                      ForwardCase{{"-l", "x.log", "-dd", "-remove"}, {"-l", "x.log", "-dd"}},
                      ForwardCase{{"-lx.log", "-launchsocket", "5", "-remove"},
                                  {"-lx.log", "-launchsocket", "5"}}));

}  // namespace
