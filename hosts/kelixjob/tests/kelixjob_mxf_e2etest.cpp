// kelixjob with an "mxf" output: H.264 from an ffmpeg-made file passes
// through into the profile of its sound ("H264_AAC" with AAC; with 24-bit
// PCM in the file's 1,024-sample packets, "RP2027_PCM_VBE"), and every file
// is taken by ffprobe, ffmpeg's decode, MediaInfo and GStreamer.
// ("RP2027_PCM_CBE" needs pictures of one size, which a pass-through of x264
// does not give; the multiplexer tests cover it with padded pictures.)
#include <string>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/reader_checks.h"

namespace {

using namespace mudtest;

class KelixjobMxf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_kelixjob_mxf");
        media = SharedMedia("kelixjob_mxf", [](const std::string& at) {
            for (const char* sound : {"aac -b:a 128k", "pcm_s24le"})
                Shell(
                    Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                           "sine=sample_rate=48000 -t 4 -map 0:v -map 1:a -c:v libx264 "
                           "-preset veryfast -bf 0 -g 25 -pix_fmt yuv420p -c:a " +
                           std::string(sound) + " -ac 2 " +
                           kelix_test::Quote(at + (sound[0] == 'a' ? "/aac.mov" : "/pcm.mov"))));
        });
    }
    static void TearDownTestSuite() { delete folder; }

    // The job's output file; the job's report in *output.
    static std::string Run(const std::string& input, const std::string& profile,
                           std::string* output) {
        const std::string out = folder->Join(profile + ".mxf");
        const std::string job = folder->Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", media + "/" + input) + Output("mxf", "file://" + out) +
                         "<muxprofile>" + profile + "</muxprofile>")));
        EXPECT_EQ(
            kelix_test::RunCommand(
                kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job), output),
            0)
            << *output;
        return out;
    }
    static kelix_test::TempFolder* folder;
    static std::string media;
};

kelix_test::TempFolder* KelixjobMxf::folder = nullptr;
std::string KelixjobMxf::media;

TEST_F(KelixjobMxf, H264PassedThroughIsTakenByEveryReader) {
    const bool gstreamer = muxtest::HaveReader("gst-discoverer-1.0", "gstreamer1.0-tools");
    const struct {
        const char* input;
        const char* profile;
        const char* sound;  // ffprobe's codec name
    } cases[] = {
        {"aac.mov", "H264_AAC", "aac"},
        {"pcm.mov", "RP2027_PCM_VBE", "pcm_s24le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        std::string report;
        const std::string mxf = Run(c.input, c.profile, &report);
        const std::string probe = kelix_test::CommandOutput(
            "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
            "-of csv=p=0 " +
            kelix_test::Quote(mxf));
        EXPECT_NE(probe.find("h264,100"), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.sound), std::string::npos) << probe;
        std::string errors;
        kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -f null - 2>&1",
                               &errors);
        EXPECT_EQ(errors, "");
        // Four seconds of sound come back whole, at 48 kHz.
        const auto sound = muxtest::DecodedSound(mxf);
        EXPECT_GE(sound.size(), 4u * 48000);
        EXPECT_LT(sound.size(), 4u * 48000 + 1024);
        const std::string info = kelix_test::CommandOutput("mediainfo " + kelix_test::Quote(mxf));
        EXPECT_NE(info.find("AVC"), std::string::npos) << info;
        EXPECT_EQ(muxtest::PartitionSidFaults(muxtest::FileBytes(mxf)), "");
        if (!gstreamer) continue;
        int status = -1;
        const std::string found = muxtest::Discover(mxf, &status);
        EXPECT_EQ(status, 0) << found;
        EXPECT_NE(found.find("H.264"), std::string::npos) << found;
        std::string played;
        EXPECT_TRUE(muxtest::PlaysToTheEnd(mxf, &played)) << played;
    }
}

}  // namespace
