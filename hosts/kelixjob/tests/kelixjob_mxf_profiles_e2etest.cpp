// Every MXF profile over the pictures it takes, each file judged by outside
// readers: ffmpeg seeks at three times to the source's own picture there,
// GStreamer reads to the end, and ffprobe, MediaInfo and mxfprobe find the
// source's layout (progressive or interlaced) in the picture descriptor.
// A profile that states one size for every edit unit (RP2027_PCM_CBE) takes
// AVC-Intra pictures, fills smaller edit units to that size, and refuses
// pictures of a long GOP or a larger edit unit, naming why.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/reader_checks.h"

namespace {

using namespace mudtest;

// The clips: 4 s of testsrc2 with stereo sound, made once.
const char* const kPcm = " -c:a pcm_s24le -ac 2 ";
const char* const kX264 = " -c:v libx264 -preset veryfast -pix_fmt yuv420p ";

std::string Clips() {
    return SharedMedia("kelixjob_mxf_profiles_clips", [](const std::string& at) {
        const std::string sound = " -f lavfi -i sine=sample_rate=48000 -t 4 -map 0:v -map 1:a ";
        const std::string p720 = "-f lavfi -i testsrc2=size=1280x720:rate=25" + sound;
        const std::string i576 = "-f lavfi -i testsrc2=size=720x576:rate=25" + sound;
        auto make = [&](const std::string& name, const std::string& arguments) {
            Shell(Ffmpeg(arguments + " " + kelix_test::Quote(at + "/" + name)));
        };
        // Long GOP, with B pictures.
        make("longgop_aac.mov", p720 + kX264 + "-g 25 -c:a aac -b:a 128k -ac 2");
        make("longgop_pcm.mov", p720 + kX264 + "-g 25" + kPcm);
        make("longgop_pcm.mkv", p720 + kX264 + "-g 25 -bf 0" + kPcm);
        // All-intra pictures of varying size; the first is the largest (a noisy
        // one) or the smallest (the later ones noisy).
        make("intra_pcm.mov", p720 + kX264 + "-g 1" + kPcm);
        make("intra_first_largest.mov",
             p720 + "-vf \"noise=alls=80:allf=t:enable='eq(n,0)'\"" + kX264 + "-g 1" + kPcm);
        make("intra_later_larger.mov",
             p720 + "-vf \"noise=alls=80:allf=t:enable='gte(n,50)'\"" + kX264 + "-g 1" + kPcm);
        // AVC-Intra class 100 (pictures of one size): x264 writes its headers in
        // every picture, which a movie's writer refuses, so they are made raw first.
        Shell(
            Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -t 4 -c:v libx264 -x264-params "
                   "avcintra-class=100 -pix_fmt yuv422p10le -f h264 " +
                   kelix_test::Quote(at + "/avci.h264")));
        make("avci_pcm.mov",
             "-i " + kelix_test::Quote(at + "/avci.h264") + sound + "-c:v copy" + kPcm + "-f mov");
        make("mpeg2_pcm.mov", p720 + "-c:v mpeg2video -g 12 -b:v 20M -pix_fmt yuv420p" + kPcm);
        make("dv100_720p50.mov", "-f lavfi -i testsrc2=size=960x720:rate=50" + sound +
                                     "-c:v dvvideo -pix_fmt yuv422p -c:a pcm_s16le -ac 2");
        // Interlaced, top field first.
        make("interlaced_mpeg2.mov", i576 +
                                         "-c:v mpeg2video -flags +ilme+ildct -top 1 -b:v 10M "
                                         "-pix_fmt yuv420p" +
                                         kPcm);
        make("interlaced_h264.mov",
             i576 +
                 "-c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params tff=1 -g 25 "
                 "-bf 0 -pix_fmt yuv420p" +
                 kPcm);
    });
}

const char* const kPassOn = "<h264processing>disabled</h264processing>";

class KelixjobMxfProfiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_kelixjob_mxf_profiles");
        clips = Clips();
    }
    static void TearDownTestSuite() { delete folder; }

    // kelixjob's exit status over the clip into out; its report in *report.
    static int Run(const std::string& clip, const std::string& profile, const std::string& out,
                   std::string* report, const std::string& values = "") {
        const std::string job = folder->Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job,
            JobText(Input("mov", clips + "/" + clip) + Output("mxf", "file://" + out) +
                    (profile.empty() ? "" : "<muxprofile>" + profile + "</muxprofile>") + values)));
        return kelix_test::RunCommand(
            kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job), report,
            true);
    }

    static kelix_test::TempFolder* folder;
    static std::string clips;
};

kelix_test::TempFolder* KelixjobMxfProfiles::folder = nullptr;
std::string KelixjobMxfProfiles::clips;

using muxtest::Psnr;
using muxtest::Said;

TEST_F(KelixjobMxfProfiles, EveryProfileSeeksToTheSourcesPicturesAndStatesTheirLayout) {
    const bool gstreamer = muxtest::HaveReader("gst-launch-1.0", "gstreamer1.0-tools");
    enum class Gst { kPlays, kDemuxes };  // GStreamer has no DV100 picture decoder
    const struct {
        const char* clip;
        const char* profile;
        const char* values;
        bool interlaced;
        const char* scan;    // MediaInfo's scan type
        const char* stored;  // mxfprobe's stored size
        Gst gst;
    } cases[] = {
        {"longgop_aac.mov", "H264_AAC", "", false, "Progressive", "stored=1280x720", Gst::kPlays},
        {"longgop_pcm.mov", "RP2027_PCM_VBE", "", false, "Progressive", "stored=1280x720",
         Gst::kPlays},
        {"intra_pcm.mov", "RP2027_PCM_VBE", "", false, "Progressive", "stored=1280x720",
         Gst::kPlays},
        {"avci_pcm.mov", "RP2027_PCM_CBE", kPassOn, false, "Progressive", "stored=1280x720",
         Gst::kPlays},
        // Intra pictures of varying size, the first the largest: the later edit
        // units are filled to its size.
        {"intra_first_largest.mov", "RP2027_PCM_CBE", "", false, "Progressive", "stored=1280x720",
         Gst::kPlays},
        {"mpeg2_pcm.mov", "MPEG2_AES", "", false, "Progressive", "stored=1280x720", Gst::kPlays},
        {"dv100_720p50.mov", "DV100_AES", "", false, "Progressive", "stored=960x720",
         Gst::kDemuxes},
        // Interlaced pictures stay described as fields (x264 codes them as
        // macroblock pairs, which MediaInfo names).
        {"interlaced_mpeg2.mov", "MPEG2_AES", "", true, "Interlaced", "stored=720x288",
         Gst::kPlays},
        {"interlaced_h264.mov", "RP2027_PCM_VBE", "", true, "MBAFF", "stored=720x288", Gst::kPlays},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " over " + c.clip);
        const std::string out = folder->Join(std::string(c.profile) + "_" + c.clip + ".mxf");
        std::string report;
        ASSERT_EQ(Run(c.clip, c.profile, out, &report, c.values), 0) << report;
        // A plain read finds every edit unit where the index says.
        std::string errors;
        kelix_test::RunCommand(
            "ffmpeg -v error -i " + kelix_test::Quote(out) + " -map 0 -f null - 2>&1", &errors);
        EXPECT_EQ(errors, "");
        for (const char* time : {"1", "2.5", "3.5"}) {
            SCOPED_TRACE(std::string("-ss ") + time);
            const std::string source = muxtest::GreyPictureAt(clips + "/" + c.clip, time);
            ASSERT_EQ(source.size(), 160u * 90u);
            EXPECT_GE(Psnr(muxtest::GreyPictureAt(out, time), source), 45.0);
        }
        const std::string field = Said(
            "ffprobe -v error -select_streams v:0 -show_entries "
            "stream=field_order -of csv=p=0 " +
            kelix_test::Quote(out));
        EXPECT_EQ(field, c.interlaced ? "tt" : "progressive");
        EXPECT_EQ(Said("mediainfo --Inform='Video;%ScanType%' " + kelix_test::Quote(out)), c.scan);
        const std::string probe = kelix_test::CommandOutput(std::string(MXFPROBE_PROGRAM) + " " +
                                                            kelix_test::Quote(out) + " 2>&1");
        EXPECT_NE(probe.find(std::string(c.stored) + " "), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.interlaced ? " layout=1" : " layout=0"), std::string::npos) << probe;
        if (!gstreamer) continue;
        std::string said;
        if (c.gst == Gst::kPlays) {
            EXPECT_TRUE(muxtest::PlaysToTheEnd(out, &said)) << said;
        } else {
            const auto streams = muxtest::GStreamerDemuxed(out, 2, &said);
            EXPECT_EQ(streams.size(), 2u) << said;
        }
    }
}

// Pictures the constant-size profile cannot hold are refused, naming why and
// the profile that takes them, and leave no file: before anything is written
// where the input's index shows a long GOP, else at the first such picture.
TEST_F(KelixjobMxfProfiles, TheConstantSizeProfileRefusesPicturesItCannotHold) {
    const std::string longGop =
        "result: 0xB018000B Remultiplexer: bad or unknown main video format: @: H.264 pictures "
        "of a long GOP (P or B pictures, of varying size): the RP2027_PCM_CBE profile";
    const std::string takes =
        " states one size for every edit unit and takes intra pictures of one size (AVC-Intra); "
        "RP2027_PCM_VBE takes them\n";
    const std::string muxTakes =
        "the profile takes intra pictures of one size (AVC-Intra); RP2027_PCM_VBE takes pictures "
        "of a long GOP or of varying size\n";
    const struct {
        const char* clip;
        const char* profile;
        std::string says;  // @: the clip's path, where the job names it
        bool beforeWriting;
        std::string alsoSays = "";
    } cases[] = {
        {"longgop_pcm.mov", "RP2027_PCM_CBE", longGop + takes, true},
        // H.264 with PCM sound goes into RP2027_PCM_CBE when the job names no profile.
        {"longgop_pcm.mov", "",
         longGop + " (an mxf output's for H.264 with PCM sound when the job names none)" + takes,
         true},
        // A Matroska file's index lists its key pictures only: the writer finds the
        // first picture decoded from others.
        {"longgop_pcm.mkv", "RP2027_PCM_CBE",
         "result: 0xB00E0006 Multiplexer: bad or unsupported video format: a picture decoded "
         "from others (P or B, of a long GOP) at 0.040 s (edit unit 1): the RP2027_PCM_CBE index "
         "states one size for every edit unit and names no key pictures, so a reader begins "
         "decoding at any edit unit; " +
             muxTakes,
         false},
        // Intra pictures, the later ones larger than the first (whose size the index
        // states): refused at the first that does not fit.
        {"intra_later_larger.mov", "RP2027_PCM_CBE",
         "result: 0xB00E0006 Multiplexer: bad or unsupported video format: edit unit ", false,
         " (the first edit unit's), each element at the first one's place: its picture takes "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " into " + (*c.profile ? c.profile : "no profile"));
        const std::string out = folder->Join("refused.mxf");
        std::string report;
        EXPECT_EQ(Run(c.clip, c.profile, out, &report), 1) << report;
        std::string says = c.says;
        if (says.find('@') != std::string::npos)
            says.replace(says.find('@'), 1, clips + "/" + c.clip);
        EXPECT_NE(report.find(says), std::string::npos) << report;
        EXPECT_NE(report.find(c.alsoSays), std::string::npos) << report;
        if (c.beforeWriting) EXPECT_EQ(report.find("status: frame"), std::string::npos) << report;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".new"));
    }
}

}  // namespace
