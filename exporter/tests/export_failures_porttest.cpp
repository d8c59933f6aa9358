// Exports through exporthost and the installation (build/install) that
// fail: into a 1 MiB tmpfs that fills up on the way, at a size the H.264
// encoder cannot take, with a pixel aspect or sound the exporter cannot
// render, and with numbers out of their option's range. Each ends with its
// exit status and a text saying why, on stderr and (for a failed export) in
// an error event, and leaves no file that claims the export completed.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "testing/support/completion_claims.h"
#include "testing/support/small_disk.h"
#include "testing/support/test_support.h"

namespace {

TEST(ExportFailures, EachSaysWhyAndLeavesNothingThatLooksComplete) {
    struct Case {
        const char* args;
        bool fullDisk;
        int status;
        const char* said;  // on stderr, and in an error event when the export ran
    };
    const Case cases[] = {
        // 20 s: about twice what the tmpfs holds.
        {"--size 640x360 --length 500", true, 3, "Socket: disk full"},
        {"--size 65536x65536", false, 3,
         "cannot take this video size]: 65536x65536 (it takes each side from 2 to 16384 pixels)"},
        {"--size 100000x2", false, 3, "cannot take this video size]: 100000x2"},
        {"--size 16386x360", false, 3, "cannot take this video size]: 16386x360"},
        {"--size 1x1", false, 3, "cannot take this video size]"},
        {"--aspect 0:0", false, 3, "The pixel aspect ratio is not positive]: 0:0"},
        {"--aspect -16:9", false, 3, "The pixel aspect ratio is not positive]: -16:9"},
        {"--audio 99,2", false, 3, "No sound is rendered for this audio channel type]: 99"},
        {"--format 4294967296", false, 2,
         "exporthost: --format 4294967296: must be from 0 to 4294967295"},
        {"--format -1", false, 2, "exporthost: --format -1: must be from 0"},
        {"--aspect 16:4294967305", false, 2, "exporthost: --aspect 16:4294967305: must be from"},
        {"--audio 4294967298,2", false, 2, "exporthost: --audio 4294967298,2: must be from"},
        {"--timecode -5", false, 2, "exporthost: --timecode -5: must be from 0"},
        {"--length 99999999999999999999", false, 2, "exporthost: --length 99999999999999999999"},
        {"--drop 2", false, 2, "exporthost: --drop 2: must be from 0 to 1"},
        {"--bgra-padding 4294967296", false, 2, "exporthost: --bgra-padding 4294967296: must be"},
        {"--amplitude 1e99", false, 2, "exporthost: --amplitude 1e99: must be a finite number"},
        {"--set ZELRDDScaleFactor=4294967296", false, 1,
         "exporthost: cannot set ZELRDDScaleFactor to 4294967296: it is none of its 7 choices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        kelix_test::TempFolder folder("export_failures");
        std::string output = folder.Join("out");
        std::filesystem::create_directory(output);
        kelix_test::SmallDisk* disk = nullptr;
        if (c.fullDisk) {
            disk = new kelix_test::SmallDisk(output);
            if (!disk->Mounted()) {
                std::cout << "[  SKIPPED ] " << c.args
                          << ": a 1 MiB tmpfs cannot be mounted here (needs root): "
                          << disk->Error() << "\n";
                delete disk;
                continue;
            }
        }
        const std::string errors = folder.Join("stderr.txt");
        std::string out;
        const int status = kelix_test::RunCommand(
            std::string(EXPORTHOST_PROGRAM) +
                " --size 320x180 --rate 25/1 --length 10 --set ZELRDDScaleFactor=0 --format 1 " +
                c.args + " --export " + kelix_test::Quote(output + "/clip.m3u8") + " 2>" +
                kelix_test::Quote(errors),
            &out);
        const std::string said = kelix_test::ReadFile(errors);
        EXPECT_EQ(status, c.status) << out << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(out.find("export: 0x00000000"), std::string::npos) << out;
        if (c.status == 3) {
            EXPECT_NE(out.find(std::string("error event 3: [ZEL Exporter Error] ")),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
            EXPECT_NE(said.find("exporthost: the export failed: "), std::string::npos) << said;
        }
        EXPECT_EQ(kelix_test::CompletionClaims(output), "");
        // Refused before the outputs open: nothing at all is written.
        if (!c.fullDisk) EXPECT_TRUE(std::filesystem::is_empty(output)) << out;
        delete disk;
    }
}

// One export of exporthost's 320x180 sequence with `args` into `output`
// (a folder); its exit status, stdout and stderr.
struct Refused {
    int status = -1;
    std::string out, said;
};
Refused ExportInto(const kelix_test::TempFolder& folder, const std::string& output,
                   const std::string& args) {
    Refused run;
    const std::string errors = folder.Join("stderr.txt");
    run.status = kelix_test::RunCommand(
        std::string(EXPORTHOST_PROGRAM) +
            " --size 320x180 --rate 25/1 --length 10 --set ZELRDDScaleFactor=0 --format 1 " + args +
            " --export " + kelix_test::Quote(output + "/clip.m3u8") + " 2>" +
            kelix_test::Quote(errors),
        &run.out);
    run.said = kelix_test::ReadFile(errors);
    return run;
}

// Options out of their range say the range; sizes and rates the exporter
// cannot run are named as given, before anything is written.
TEST(ExportFailures, OptionsSizesAndRatesAreNamedAsGiven) {
    struct Case {
        const char* args;
        int status;
        const char* said;  // on stderr, and in an error event when the export ran
    };
    const Case cases[] = {
        {"--captions 0", 2, "exporthost: --captions 0: must be from 1 to 9223372036854775806"},
        {"--caption-script 0", 2, "exporthost: --caption-script 0: must be from 1 to "},
        {"--click -1", 2, "exporthost: --click -1: must be from 0 to 9223372036854775806"},
        {"--bgra-padding -1", 2, "exporthost: --bgra-padding -1: must be from 0 to 2147483647"},
        {"--loop-pictures 0", 2, "exporthost: --loop-pictures 0: must be from 1 to 1000"},
        {"--loop-pictures 1001", 2, "exporthost: --loop-pictures 1001: must be from 1 to 1000"},
        {"--rate 25/2147483647 --length 1", 2,
         "exporthost: --rate 25/2147483647: the exporter writes only 24000/1001, 24/1, 25/1, "},
        {"--rate 1/2", 2, "exporthost: --rate 1/2: the exporter writes only 24000/1001, 24/1, "},
        {"--aspect 2147483647:1", 3,
         "cannot take this video size]: 687194767040x180 (from the sequence's 320x180 at pixel "
         "aspect 2147483647:1; it takes each side from 2 to 16384 pixels)"},
        {"--size 1x1", 3, "cannot take this video size]: 1x1 (it takes each side from 2 to"},
        {"--size 16385x1000", 3, "cannot take this video size]: 16385x1000 (it takes each side"},
        {"--size 1000x16385", 3, "cannot take this video size]: 1000x16385 (it takes each side"},
        // Scaled from HD to SIF, a quarter of 65540 is still one too wide.
        {"--size 65540x720 --set ZELRDDScaleFactor=3", 3,
         "cannot take this video size]: 16385x180 (from the sequence's 65540x720 scaled by 1/4; "
         "it takes each side from 2 to 16384 pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        kelix_test::TempFolder folder("export_failures");
        const std::string output = folder.Join("out");
        std::filesystem::create_directory(output);
        const Refused run = ExportInto(folder, output, c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.said;
        EXPECT_NE(run.said.find(c.said), std::string::npos) << run.said;
        EXPECT_EQ(run.out.find("export: 0x00000000"), std::string::npos) << run.out;
        if (c.status == 3) EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        // Refused before the outputs open: nothing at all is written.
        EXPECT_TRUE(std::filesystem::is_empty(output)) << run.out;
    }
}

// A disk without room for one more file (a tmpfs out of inodes after the
// first few files) fails the export with the full disk named, whichever file
// could not be made: a rendition's, the thumbnails' or the index's.
TEST(ExportFailures, NoRoomForANewFileIsNamed) {
    for (int inodes = 2; inodes <= 8; ++inodes) {
        SCOPED_TRACE("nr_inodes=" + std::to_string(inodes));
        kelix_test::TempFolder folder("export_failures");
        const std::string output = folder.Join("out");
        std::filesystem::create_directory(output);
        const std::string options = "1m,nr_inodes=" + std::to_string(inodes);
        kelix_test::SmallDisk disk(output, options.c_str());
        if (!disk.Mounted()) {
            std::cout << "[  SKIPPED ] a tmpfs cannot be mounted here (needs root): "
                      << disk.Error() << "\n";
            return;
        }
        const Refused run = ExportInto(folder, output, "");
        EXPECT_EQ(run.status, 3) << run.out << run.said;
        EXPECT_NE(run.said.find("exporthost: the export failed: Socket: disk full"),
                  std::string::npos)
            << run.said;
        EXPECT_NE(run.out.find("error event 3: [ZEL Exporter Error] Socket: disk full"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(kelix_test::CompletionClaims(output), "");
    }
}

}  // namespace
