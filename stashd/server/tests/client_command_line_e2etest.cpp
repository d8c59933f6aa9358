// stashd-client's command line is judged before any server is contacted: with no server
// running, the usage asked for, an unknown command or option, a command's arguments that
// do not fit and a FILE it cannot store are each said at once, naming what was wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

TEST(ClientCommandLine, MistakesAreNamedBeforeAnyServerIsAsked) {
    kelix_test::TempFolder folder("stashd_client_command_line");
    // No server listens here: a command that got as far as the server would say so.
    const std::string socket = folder.Join("no-server.sock");
    const std::string missing = folder.Join("missing.ts");
    const std::string segment = folder.Join("segment.ts");
    ASSERT_TRUE(kelix_test::WriteFile(segment, "bytes"));
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--help", 0, "Usage: stashd-client [--socket PATH] COMMAND"},
        {"pnig", 2, "stashd-client: unknown command 'pnig'"},
        {"--sokcet x ping", 2, "stashd-client: unknown option '--sokcet'"},
        {"", 2, "stashd-client: COMMAND is missing"},
        {"ping extra", 2, "stashd-client: ping takes no arguments"},
        {"get http://h/a 0 ten", 2, "stashd-client: get: LENGTH must be a number, not 'ten'"},
        {"put http://h/a 0 " + missing, 2,
         "stashd-client: put: cannot open " + missing + ": No such file or directory"},
        {"put http://h/a 0 " + folder.Path(), 2,
         "stashd-client: put: " + folder.Path() + " is not a regular file"},
        {"put http://h/a 0 " + segment, 1, "stashd-client: no cache server at " + socket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status =
            kelix_test::RunCommand("timeout 60 " + std::string(STASHD_CLIENT_PROGRAM) +
                                       " --socket " + socket + " " + c.arguments,
                                   &out, true);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.status == 2) {
            EXPECT_EQ(out.find("no cache server"), std::string::npos) << out;
            EXPECT_NE(out.find("Usage: stashd-client"), std::string::npos) << out;
        }
    }
}

}  // namespace
