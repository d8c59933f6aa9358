// kelixjob given a job file it cannot run or a command line it cannot take: a missing
// file, an empty file, a picture in place of the job text, a folder, a misspelled option.
// Each ends at once with a non-zero status and a text naming the cause; asked for, the
// usage is the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/picture_file.h"
#include "testing/support/test_support.h"

namespace {

TEST(KelixjobCommandLine, EachMistakeIsNamed) {
    kelix_test::TempFolder folder("kelix_kelixjob_command_line");
    const std::string empty = folder.Join("empty.xml");
    ASSERT_TRUE(kelix_test::WriteFile(empty, ""));
    const std::string picture = folder.Join("picture.xml");
    ASSERT_TRUE(kelix_test::MakePicture(picture));
    const std::string job = folder.Join("job.xml");
    ASSERT_TRUE(kelix_test::WriteFile(job, "<job/>"));
    const std::string missing = folder.Join("missing.xml");
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {missing, 1, "kelixjob: cannot open " + missing + ": No such file or directory"},
        {empty, 1, "kelixjob: " + empty + " is empty: it holds no job text"},
        {picture, 1, "kelixjob: " + picture + ": error at line 1: not well-formed"},
        {folder.Path(), 1, "kelixjob: " + folder.Path() + " is not a regular file"},
        {"--plugns x " + job, 2, "kelixjob: unknown option '--plugns'"},
        {job + " --codecs", 2, "kelixjob: option '--codecs' needs a value"},
        {"--alias 1-2 " + job, 2, "kelixjob: option '--alias' cannot take '1-2'"},
        {job + " " + job, 2, "kelixjob: unexpected argument '" + job + "'"},
        {"", 2, "kelixjob: the job file is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status = kelix_test::RunCommand(
            "timeout 60 " + std::string(KELIXJOB_PROGRAM) + " " + c.arguments, &out, true);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.status == 2) EXPECT_NE(out.find("usage: kelixjob"), std::string::npos) << out;
    }
    std::string out;
    EXPECT_EQ(kelix_test::RunCommand(std::string(KELIXJOB_PROGRAM) + " --help", &out), 0) << out;
    EXPECT_EQ(out.rfind("usage: kelixjob", 0), 0u) << out;
}

}  // namespace
