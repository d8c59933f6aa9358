// kelixjob as a user runs it: a job text file, plug-in folders, the report
// on standard output and the exit status.
#include <regex>
#include <string>

#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

// Starts kelixjob from a command line and judges it by its exit status and the text it prints. The
// suite sets up one temporary folder and one movie for its tests. Kelixjob wraps a body of input
// and output elements into job.xml in that folder, replacing the job before it, and then runs the
// program on it. Movie and Null give the usual body, so a test changes the elements, the plug-in
// ids or the options to reach the case it wants.
class KelixjobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_kelixjob");
        media = SharedMedia("kelixjob", [](const std::string& at) {
            // Ten seconds at 25 frames a second make the 250 frames the summaries are checked for.
            // SharedMedia skips this command when its folder exists, so a changed recipe takes
            // effect only after that folder is removed.
            Shell(
                Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                       "sine=sample_rate=48000 -t 10 -map 0:v -map 1:a -c:v libx264 -preset "
                       "veryfast -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -timecode 10:00:00:00 " +
                       kelix_test::Quote(at + "/in.mov")));
        });
    }
    static void TearDownTestSuite() { delete folder; }

    // Runs kelixjob on the job text with the test plug-in folders; its exit
    // status, its standard output in *output.
    static int Kelixjob(const std::string& body, std::string* output,
                        const std::string& ids = "53,24,122,119",
                        const std::string& options = "--alias 86:86") {
        const std::string job = folder->Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(job, JobText(body)));
        // The assignment in front of the program holds for this one command, so a test can ask for
        // other ids without touching its own environment.
        std::string command = "KELIX_TEST_PLUGIN_IDS=" + ids + " " + KELIXJOB_PROGRAM;
        for (const char* plugins : {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_DEMUXERS_DIR,
                                    KELIX_TEST_LAVF_DIR, KELIX_TEST_H264_DECODER_DIR})
            command += " --plugins " + kelix_test::Quote(plugins);
        command += " " + options + " " + kelix_test::Quote(job);
        return kelix_test::RunCommand(command, output);
    }
    static std::string Movie() { return Input("mov", media + "/in.mov"); }
    static std::string Null() { return Output("null", "file:///dev/null"); }

    static kelix_test::TempFolder* folder;
    static std::string media;
};

kelix_test::TempFolder* KelixjobTest::folder = nullptr;
std::string KelixjobTest::media;

TEST_F(KelixjobTest, MovToNullReportsTheJobAndSucceeds) {
    std::string output;
    ASSERT_EQ(Kelixjob(Movie() + Null(), &output), 0) << output;
    EXPECT_NE(output.find("dimension: video 1280 720\n"), std::string::npos) << output;
    EXPECT_NE(output.find("framerate: video 25fps\n"), std::string::npos) << output;
    EXPECT_NE(output.find("framerate: timecode 25fps\n"), std::string::npos) << output;
    // The elapsed time differs between runs, so only its form is matched.
    EXPECT_TRUE(std::regex_search(output, std::regex("\nsummary: 250 frames in [0-9]+mS")))
        << output;
    // Progress lines, however many a second gave, carry the known total.
    EXPECT_FALSE(std::regex_search(output, std::regex("status: frame [0-9]+\n")));
    EXPECT_NE(output.find("result: 0x00000000\n"), std::string::npos) << output;
}

TEST_F(KelixjobTest, FailuresPrintTheirCodeAndExitNonZero) {
    std::string output;
    EXPECT_EQ(Kelixjob(Movie(), &output), 1);
    EXPECT_NE(output.find("result: 0xB018001A Remultiplexer: output section not defined\n"),
              std::string::npos)
        << output;
    // The job's codec table names a vendor without aliases for H.264 encoding.
    const std::string codecs = folder->Join("codecs.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        codecs,
        "<codecs><codec><type>H264</type><media>video</media><format>encoder</format>"
        "<vendor>Apple</vendor></codec></codecs>"));
    // An options argument replaces the default whole, so the 86:86 alias has to be repeated beside
    // --codecs.
    EXPECT_EQ(Kelixjob(Movie() + Null(), &output, "53,24,122,119",
                       "--alias 86:86 --codecs " + kelix_test::Quote(codecs)),
              1);
    EXPECT_NE(output.find("result: 0xB003005E Factory: failed to translate codec type\n"),
              std::string::npos)
        << output;
    // An option without its value ends with 2, which keeps a wrong command line apart from a
    // failed job, which ends with 1.
    EXPECT_EQ(kelix_test::RunCommand(std::string(KELIXJOB_PROGRAM) + " --codecs", &output), 2);
}

TEST_F(KelixjobTest, InputTypesWithoutReaderOpenThroughBorrowedIds) {
    // The file stays the same QuickTime movie and only the type text changes. The full frame count
    // shows that it was read to the end, not merely opened.
    for (const char* type : {"p2", "c300", "pfr"}) {
        std::string output;
        EXPECT_EQ(Kelixjob(Input(type, media + "/in.mov") + Null() +
                               "<h264processing>disabled</h264processing>",
                           &output, "53,24,122,119,14,19,20"),
                  0)
            << type << "\n"
            << output;
        EXPECT_NE(output.find("summary: 250 frames in "), std::string::npos) << type << output;
    }
}

}  // namespace
