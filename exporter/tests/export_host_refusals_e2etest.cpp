// exporthost with the installed modules refuses what cannot be exported
// before anything is written: a rate, length or size that is not positive,
// a format the module does not have and a setting that is refused. Each
// ends with a message and an empty output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/support/test_support.h"

namespace {

int FilesIn(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(ExportHostRefusals, NothingIsWrittenForAnExportThatCannotBe) {
    struct Case {
        const char* args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"--length 0", 2, "exporthost: --length 0: an export needs at least one frame"},
        {"--length -5", 2, "exporthost: --length -5: an export needs at least one frame"},
        {"--rate 25/0", 2, "exporthost: --rate 25/0: both parts must be positive"},
        {"--rate 0/1", 2, "exporthost: --rate 0/1: both parts must be positive"},
        {"--rate -25/1", 2, "exporthost: --rate -25/1: both parts must be positive"},
        {"--size 0x0", 2, "exporthost: --size 0x0: width and height must be positive"},
        {"--size -640x360", 2, "exporthost: --size -640x360: width and height must be positive"},
        {"--length 99999999999999999", 2, "exporthost: --length 99999999999999999: too many"},
        {"--format 7", 2, "exporthost: --format 7: the module has no such format"},
        {"--set NoSuchSetting=1", 1,
         "exporthost: cannot set NoSuchSetting to 1: the exporter has no such setting"},
        {"--set ZELRDDKiloBits=fast", 1,
         "exporthost: cannot set ZELRDDKiloBits to fast: it is no finite number"},
        {"--set ZELRDDScaleFactor=abc", 1,
         "exporthost: cannot set ZELRDDScaleFactor to abc: it is no whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        kelix_test::TempFolder folder("export_host_refusals");
        std::string out;
        const int status = kelix_test::RunCommand(
            std::string(EXPORTHOST_PROGRAM) +
                " --size 320x180 --rate 25/1 --length 10 --set ZELRDDScaleFactor=0 --format 1 " +
                c.args + " --export " + kelix_test::Quote(folder.Join("clip.m3u8")),
            &out, true);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(out.find("export: 0x"), std::string::npos) << out;
        EXPECT_EQ(FilesIn(folder.Path()), 0) << out;
    }
}

}  // namespace
