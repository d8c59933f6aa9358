// kelixjob with an "hls" output: the host's HLS multiplexer makes a
// transport-stream child (45) and a fragmented-MP4 child (36) and gives both
// every call. No module of the system serves 45; the test plug-ins' dump
// multiplexer stands in for it when asked to.
#include <regex>
#include <string>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

class KelixjobHls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_kelixjob_hls");
        media = SharedMedia("kelixjob_hls", [](const std::string& at) {
            Shell(Ffmpeg(
                "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                "sine=sample_rate=48000 -t 6 -map 0:v -map 1:a -c:v libx264 -preset veryfast "
                "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -timecode 10:00:00:00 " +
                kelix_test::Quote(at + "/in.mov")));
            Shell(
                Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -t 6 -c:v libx264 -preset "
                       "veryfast -pix_fmt yuv420p -timecode 10:00:00:00 " +
                       kelix_test::Quote(at + "/video.mov")));
        });
    }
    static void TearDownTestSuite() { delete folder; }

    // kelixjob with the test plug-ins (the reader, the decoder and, for the
    // listed ids, the dump multiplexer) and then the installed modules.
    static int Kelixjob(const std::string& body, const std::string& ids, const std::string& record,
                        std::string* output) {
        const std::string job = folder->Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(job, JobText(body)));
        return kelix_test::RunCommand(kelixjob_test::CommandWithTestPlugins(ids, record, job),
                                      output);
    }
    static kelix_test::TempFolder* folder;
    static std::string media;
};

kelix_test::TempFolder* KelixjobHls::folder = nullptr;
std::string KelixjobHls::media;

TEST_F(KelixjobHls, WithoutATransportStreamMultiplexerTheJobFailsAtItsStart) {
    std::string output;
    const std::string out = folder->Join("none");
    EXPECT_EQ(
        Kelixjob(Input("mov", media + "/in.mov") + Output("hls", "file://" + out + "/clip.m3u8"),
                 "53", folder->Join("none.json"), &output),
        1);
    EXPECT_NE(output.find("result: 0xB0030067 Factory: failed to fabricate 'hls-ts' multiplexer\n"),
              std::string::npos)
        << output;
}

}  // namespace
