// exporthost given a module it cannot load or a command line it cannot take: a missing
// module file, an empty one, a picture, a folder, a misspelled option, an option without
// its value. Each ends at once with a non-zero status and a text naming the path or the
// option and the cause; asked for, the usage is the answer and names every option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/picture_file.h"
#include "testing/support/test_support.h"

namespace {

TEST(ExportHostCommandLine, EachMistakeIsNamed) {
    kelix_test::TempFolder folder("export_host_command_line");
    const std::string missing = folder.Join("missing.so");
    const std::string empty = folder.Join("empty.so");
    ASSERT_TRUE(kelix_test::WriteFile(empty, ""));
    const std::string picture = folder.Join("picture.so");
    ASSERT_TRUE(kelix_test::MakePicture(picture));
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--module " + missing, 1,
         "exporthost: cannot load " + missing + ": " + missing +
             ": cannot open shared object file: No such file or directory"},
        {"--module " + empty, 1, "exporthost: cannot load " + empty + ": " + empty + ": "},
        {"--module " + picture, 1,
         "exporthost: cannot load " + picture + ": " + picture + ": invalid ELF header"},
        {"--module " + folder.Path(), 1,
         "exporthost: cannot load " + folder.Path() + ": " + folder.Path() +
             ": not a regular file"},
        {"--size 320x180 --frmaes 3", 2, "exporthost: unknown option '--frmaes'"},
        {"--size 320x180 --length", 2, "exporthost: option '--length' needs a value"},
        {"--length ten", 2, "exporthost: option '--length' cannot take 'ten'"},
        {"extra", 2, "exporthost: unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status = kelix_test::RunCommand(
            "timeout 120 " + std::string(EXPORTHOST_PROGRAM) + " " + c.arguments, &out, true);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("export: 0x"), std::string::npos) << out;
    }
    std::string usage;
    EXPECT_EQ(kelix_test::RunCommand(std::string(EXPORTHOST_PROGRAM) + " --help", &usage), 0);
    for (const char* option : {"--caption-script SECONDS", "--export PATH", "--loop-pictures N"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    // Each option is explained, not only listed: what --format's numbers write, what a
    // click and a caption script are.
    for (const char* meaning :
         {"0: MXF, delivered only to a media server", "1: HLS-MP4 written to the --export path",
          "the sound is silence but for one sample (a click)",
          "pop-on captions \"CAPTION n\" every SECONDS"})
        EXPECT_NE(usage.find(meaning), std::string::npos) << meaning << "\n" << usage;
}

}  // namespace
