// kelixjob given what is not a job file: a folder, an endless device (as the
// job or as its codec table), a file past the size bound, and small texts whose nested entities
// or chained variable definitions expand to gigabytes. Each is refused with a text that says why
// and exit status 1, at once (a run that hangs is ended by `timeout` and fails the status check).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

// `levels` entities, each `fanOut` references to the one before; the first
// holds `seed`; the job's source URL is the last entity.
std::string NestedEntityJob(int levels, int fanOut, const std::string& seed) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE job [\n<!ENTITY e0 \"" + seed + "\">\n";
    for (int level = 1; level < levels; ++level) {
        text += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < fanOut; ++i) text += "&e" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<job><input><url>&e" + std::to_string(levels - 1) +
           ";</url></input></job>\n";
}

// A chain of `steps` variable definitions after the first (which holds `seed`), each the
// one before twice; the job's source URL is the last.
std::string DefinitionChainJob(int steps, const std::string& seed) {
    std::string text = "<?define d0=\"" + seed + "\"?>\n";
    for (int i = 1; i <= steps; ++i) {
        const std::string before = "$(d" + std::to_string(i - 1) + ")";
        text += "<?define d" + std::to_string(i) + "=\"" + before + before + "\"?>\n";
    }
    return text + "<job><input><url>$(d" + std::to_string(steps) + ")</url></input></job>\n";
}

TEST(KelixjobBadInputs, RefusedAtOnceWithTheReason) {
    kelix_test::TempFolder folder("kelix_kelixjob_bad");
    const std::string large = folder.Join("large.xml");
    ASSERT_TRUE(kelix_test::WriteFile(large, "<job/>"));
    std::filesystem::resize_file(large, (1u << 20) + 1);
    const std::string laughs = folder.Join("laughs.xml");
    const std::string bomb = NestedEntityJob(10, 10, "lol");
    ASSERT_LT(bomb.size(), 1000u);
    ASSERT_TRUE(kelix_test::WriteFile(laughs, bomb));
    // One level: 10^7 characters from 41 kB.
    const std::string wide = folder.Join("wide.xml");
    ASSERT_TRUE(kelix_test::WriteFile(wide, NestedEntityJob(2, 10000, std::string(1000, 'x'))));

    // 30 doublings: 3 GB from under a kilobyte.
    const std::string chain = folder.Join("chain.xml");
    const std::string doubling = DefinitionChainJob(30, "lol");
    ASSERT_LT(doubling.size(), 1000u);
    ASSERT_TRUE(kelix_test::WriteFile(chain, doubling));

    const std::string small = folder.Join("small.xml");
    ASSERT_TRUE(kelix_test::WriteFile(small, "<job/>"));
    struct Case {
        std::string arguments;
        std::string says;
    };
    const std::string expansion = "limit on input amplification factor";
    const std::vector<Case> cases = {
        {folder.Path(), "kelixjob: " + folder.Path() + " is not a regular file"},
        {"/dev/zero", "kelixjob: /dev/zero is not a regular file"},
        {"--codecs /dev/zero " + small, "kelixjob: /dev/zero is not a regular file"},
        {folder.Join("missing.xml"), "kelixjob: cannot open " + folder.Join("missing.xml")},
        {large, "kelixjob: " + large + " is larger than 1048576 bytes"},
        {laughs, "kelixjob: " + laughs + ": error at line 14: " + expansion},
        {wide, "kelixjob: " + wide + ": error at line 6: " + expansion},
        {chain, "kelixjob: " + chain + ": error at line 19: " + expansion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status = kelix_test::RunCommand(
            "timeout 60 " + std::string(KELIXJOB_PROGRAM) + " " + c.arguments, &out, true);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

}  // namespace
