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
        {"--size 640x360 --length 250", true, 3, "Socket: disk full"},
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
         "exporthost: cannot set ZELRDDScaleFactor to 4294967296"},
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

}  // namespace
