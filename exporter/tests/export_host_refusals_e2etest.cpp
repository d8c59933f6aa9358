// exporthost with the installed modules refuses what cannot be exported
// before anything is written: a rate, length or size that is not positive,
// a format the module does not have and a setting that is refused (a value
// of no number, or one the setting does not offer). Each ends with a message
// and an empty output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/support/test_support.h"

namespace {

#define SCALES                                                                                 \
    "it is none of its 7 choices: 0 (Match Source), 6 (8K), 5 (4K), 1 (HD), 2 (D1), 3 (SIF), " \
    "4 (QSIF)"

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
        // Only what a setting offers: one of its choices, a number within its range, a
        // switch's 0 or 1.
        {"--set ZELRDDScaleFactor=9", 1, "exporthost: cannot set ZELRDDScaleFactor to 9: " SCALES},
        {"--set ZELRDDScaleFactor=-1", 1,
         "exporthost: cannot set ZELRDDScaleFactor to -1: " SCALES},
        {"--set ZELRDDScaleFactor=99999999999999999999", 1,
         "exporthost: cannot set ZELRDDScaleFactor to 99999999999999999999: " SCALES},
        {"--set ZELRDDAudBitrate=3", 1,
         "exporthost: cannot set ZELRDDAudBitrate to 3: it is none of its 3 choices: 0 (64Kbps), "
         "1 (96Kbps), 2 (128Kbps)"},
        {"--set ZELRDDFrameRate=8", 1,
         "exporthost: cannot set ZELRDDFrameRate to 8: it is none of its 8 choices: 0 (23.976), "
         "1 (24), 2 (25 (PAL)), 3 (29.97 (NTSC)), 4 (30), 5 (50), 6 (59.94), 7 (60)"},
        {"--set ZELRDDChanType=10", 1,
         "exporthost: cannot set ZELRDDChanType to 10: it is none of its 10 choices: 0 ("},
        {"--set ADBEAudioNumChannels=0", 1,
         "exporthost: cannot set ADBEAudioNumChannels to 0: it is none of its 4 choices: 1 (Mono), "
         "2 (Stereo), 3 (5.1), 4 (Multichannel)"},
        {"--set ZELRDDKiloBits=100", 1,
         "exporthost: cannot set ZELRDDKiloBits to 100: it lies outside 600 to 8000"},
        {"--set ZELHLSThumbMaxWide=2000", 1,
         "exporthost: cannot set ZELHLSThumbMaxWide to 2000: it lies outside 100 to 1024"},
        {"--set ZELRDDExportAlpha=2", 1,
         "exporthost: cannot set ZELRDDExportAlpha to 2: it is neither 0 (off) nor 1 (on)"},
        // A number is its digits alone, as the importer's settings take them.
        {"--set 'ZELRDDScaleFactor= 2'", 1,
         "exporthost: cannot set ZELRDDScaleFactor to  2: it is no whole number: it begins with "
         "a blank"},
        {"--set 'ZELRDDScaleFactor=2\t'", 1,
         "exporthost: cannot set ZELRDDScaleFactor to 2\t: it is no whole number: it ends with a "
         "blank"},
        {"--set 'ZELRDDKiloBits= 1000'", 1,
         "exporthost: cannot set ZELRDDKiloBits to  1000: it is no finite number: it begins with "
         "a blank"},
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
