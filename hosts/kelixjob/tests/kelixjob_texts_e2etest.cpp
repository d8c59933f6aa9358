// What kelixjob says of a job, as a user reads it: README's MXF job reports its frames with
// the time to its output in place and names its output file; run without --plugins, a
// job whose input no installed module reads says where its modules came from and where the
// README's reader is.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "hosts/kelixjob/tests/readme_jobs.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

class KelixjobTexts : public ::testing::Test {
protected:
    void SetUp() override {
        Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                     "sine=sample_rate=48000 -t 2 -c:v libx264 -bf 0 -preset veryfast -pix_fmt "
                     "yuv420p -c:a aac -ac 2 " +
                     kelix_test::Quote(folder_.Join("in.mov"))));
        job_ = readmejobs::JobFileFor("mxf-h264-aac.xml", folder_.Path());
    }

    kelix_test::TempFolder folder_{"kelix_kelixjob_texts"};
    std::string job_;
};

// The end of the report: the sample loop's end ("ending the outputs"), then the summary of
// the whole run to its output in place, the output's file, the result. The summary's time
// covers the end steps: it is no less than the time from the loop's end line to it (both
// measured by the job; no time of the test's own is judged).
TEST_F(KelixjobTexts, TheSummaryCoversTheRunToItsOutputInPlaceAndNamesTheOutput) {
    std::string command = "timeout 300 " + std::string(KELIXJOB_PROGRAM);
    for (const char* plugins : {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_LAVF_DIR,
                                KELIX_TEST_H264_DECODER_DIR, KELIX_PLUGIN_FOLDER})
        command += " --plugins " + kelix_test::Quote(plugins);
    std::string report;
    ASSERT_EQ(kelix_test::RunCommand(command + " --alias 86:86 " + kelix_test::Quote(job_),
                                     &report),
              0)
        << report;
    const std::regex end(
        "\nstatus: 50 frames read; ending the outputs\n"
        "summary: 50 frames in [0-9]+mS( \\([0-9]+ frames/second\\))?\n"
        "output: " +
        std::regex_replace(folder_.Join("clip.mxf"), std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                           "\\$&") +
        "\nresult: 0x00000000\n$");
    EXPECT_TRUE(std::regex_search(report, end)) << report;
}

// Without --plugins the installed modules alone are read: they hold no MOV reader (README's
// jobs read through the test reader), and the job says so beside the factory's code.
TEST_F(KelixjobTexts, AJobWithoutPluginFoldersSaysWhereItsModulesCameFrom) {
    std::string said;
    EXPECT_EQ(kelix_test::RunCommand("timeout 120 " + std::string(KELIXJOB_PROGRAM) + " " +
                                         kelix_test::Quote(job_),
                                     &said, true),
              1)
        << said;
    EXPECT_NE(said.find("Factory: failed to fabricate 'mov' demultiplexer"), std::string::npos)
        << said;
    EXPECT_NE(said.find("kelixjob: no --plugins folder was given: the modules came from the "
                        "installed folder " +
                        std::string(KELIX_PLUGIN_FOLDER) +
                        " alone; the reader and decoder the README's jobs use are in the test "
                        "plug-in folders, given with --plugins as the README's commands give "
                        "them\n"),
              std::string::npos)
        << said;
    // Given folders that hold no reader: named.
    EXPECT_EQ(kelix_test::RunCommand("timeout 120 " + std::string(KELIXJOB_PROGRAM) +
                                         " --plugins " + kelix_test::Quote(KELIX_PLUGIN_FOLDER) +
                                         " " + kelix_test::Quote(job_),
                                     &said, true),
              1)
        << said;
    EXPECT_NE(said.find("kelixjob: the plug-in folders read (" + std::string(KELIX_PLUGIN_FOLDER) +
                        ") give no module that makes it\n"),
              std::string::npos)
        << said;
}

}  // namespace
