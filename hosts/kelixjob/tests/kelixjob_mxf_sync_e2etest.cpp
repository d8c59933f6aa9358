// kelixjob with an "mxf" output, every profile at 25p, 29.97p and 59.94p,
// the H.264 ones from input with and without B pictures: a white picture
// and a 1 kHz burst start together about a second in, and every reader that
// maps the essence shows the picture and plays the burst's first sample
// together (within one sample). Every frame-wrapped PCM element holds the
// samples due in its edit unit.
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/klv_walk.h"
#include "plugins/mxf/mux/tests/reader_checks.h"

namespace {

using namespace mudtest;

constexpr long long kSampleRate = 48000;

struct Rate {
    const char* name;
    long long numerator, denominator;
    long long flashFrame;  // about a second in
    const char* seconds;   // the clip's length: a whole number of frames
};

const Rate k25{"25p", 25, 1, 25, "3"};
const Rate k2997{"29.97p", 30000, 1001, 30, "3.003"};
const Rate k5994{"59.94p", 60000, 1001, 60, "3.003"};

// What GStreamer is asked: it maps no AAC in MXF, has no DV100 decoder,
// and shows MPEG-2 with B pictures a frame late (ffmpeg's own MXF of the
// same input too).
enum class Gst { kPictureAndSound, kPictureOnly, kSoundOnly };

struct Case {
    const char* profile;
    Rate rate;
    bool bPictures;
    // ffmpeg's options for the pictures (size and coding) and for the sound.
    std::string picture;
    const char* sound;
    int sampleBytes;  // of one channel of PCM; 0 for AAC
    Gst gstreamer;
    bool rawPictures = false;  // made apart as a raw stream first (AVC-Intra)
    const char* values = "";   // more job values
};

std::string Name(const Case& c);

// gtest names a case by its profile, rate and B pictures.
void PrintTo(const Case& c, std::ostream* out) {
    *out << Name(c);
}

std::string Name(const Case& c) {
    std::string name = std::string(c.profile) + "_" + c.rate.name + (c.bPictures ? "_B" : "");
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

std::string H264(bool b) {
    // x264's defaults give B pictures.
    return std::string("-s 320x180 -c:v libx264 -preset veryfast -pix_fmt yuv420p") +
           (b ? "" : " -bf 0");
}

const std::string kAvcIntra1080 =
    "-s 1920x1080 -c:v libx264 -x264-params avcintra-class=100 -pix_fmt yuv422p10le";
const std::string kAvcIntra720 =
    "-s 1280x720 -c:v libx264 -x264-params avcintra-class=100 -pix_fmt yuv422p10le";
const char* const kPassOn = "<h264processing>disabled</h264processing>";

std::string Mpeg2(bool b) {
    return std::string("-s 720x576 -c:v mpeg2video -b:v 15M -pix_fmt yuv420p -bf ") +
           (b ? "2" : "0");
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Rate& r : {k25, k2997, k5994}) {
        for (bool b : {false, true}) {
            cases.push_back({"H264_AAC", r, b, H264(b), "aac -b:a 192k", 0, Gst::kPictureOnly});
            cases.push_back(
                {"RP2027_PCM_VBE", r, b, H264(b), "pcm_s24le", 3, Gst::kPictureAndSound});
            // MPEG-2 B pictures carry their own display order.
            cases.push_back({"MPEG2_AES", r, b, Mpeg2(b), "pcm_s24le", 3,
                             b ? Gst::kSoundOnly : Gst::kPictureAndSound});
        }
        // AVC-Intra: pictures of one size, no B pictures.
        cases.push_back({"RP2027_PCM_CBE", r, false,
                         r.numerator > 30000 ? kAvcIntra720 : kAvcIntra1080, "pcm_s24le", 3,
                         Gst::kPictureAndSound, true, kPassOn});
        const char* dv = r.numerator == 25      ? "1440x1080"
                         : r.numerator == 30000 ? "1280x1080"
                                                : "960x720";
        cases.push_back({"DV100_AES", r, false,
                         std::string("-s ") + dv + " -c:v dvvideo -pix_fmt yuv422p", "pcm_s16le", 2,
                         Gst::kSoundOnly});
    }
    return cases;
}

// The burst's first sample: the flash frame's time, in samples.
long long BurstSample(const Rate& r) {
    return r.flashFrame * r.denominator * kSampleRate / r.numerator;
}

// Samples due by the end of edit unit n (rounded half up).
long long SamplesBy(const Rate& r, long long n) {
    return (2 * n * r.denominator * kSampleRate + r.numerator) / (2 * r.numerator);
}

// The input: black pictures with one white one, silence with the burst from
// the white picture's first sample, in a MOV.
std::string MakeInput(const Case& c) {
    const std::string rate =
        std::to_string(c.rate.numerator) + "/" + std::to_string(c.rate.denominator);
    const std::string pictures = "-f lavfi -i color=black:s=320x180:r=" + rate +
                                 ",drawbox=enable='eq(n\\," + std::to_string(c.rate.flashFrame) +
                                 ")':color=white:t=fill";
    const long long s = BurstSample(c.rate);
    const std::string sound = "-f lavfi -i aevalsrc='if(between(n\\," + std::to_string(s) + "\\," +
                              std::to_string(s + 1919) + ")\\,0.8*cos(2*PI*1000*(n-" +
                              std::to_string(s) + ")/48000)\\,0)':s=48000";
    return SharedMedia("kelixjob_mxf_sync_" + Name(c),
                       [&](const std::string& at) {
                           const std::string mov = at + "/in.mov";
                           if (c.rawPictures) {
                               const std::string raw = at + "/pictures.h264";
                               Shell(Ffmpeg(pictures + " -t " + c.rate.seconds + " " + c.picture +
                                            " -an -f h264 " + kelix_test::Quote(raw)));
                               Shell(Ffmpeg("-r " + rate + " -i " + kelix_test::Quote(raw) + " " +
                                            sound + " -t " + c.rate.seconds +
                                            " -map 0:v -map 1:a -c:v copy -ac 2 -c:a " + c.sound +
                                            " -f mov " + kelix_test::Quote(mov)));
                           } else {
                               Shell(Ffmpeg(pictures + " " + sound + " -t " + c.rate.seconds +
                                            " -map 0:v -map 1:a " + c.picture + " -ac 2 -c:a " +
                                            c.sound + " " + kelix_test::Quote(mov)));
                           }
                       }) +
           "/in.mov";
}

// The first sample at least half the burst's level; -1 for none.
long long Onset(const std::vector<std::int16_t>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(static_cast<int>(samples[i])) >= 13000) return static_cast<long long>(i);
    return -1;
}

// The first of 16x16 grey pictures (one byte a pixel) whose mean is light.
long long FlashIndex(const std::string& raw) {
    constexpr std::size_t kPicture = 256;
    for (std::size_t p = 0; p + kPicture <= raw.size(); p += kPicture) {
        long long sum = 0;
        for (std::size_t i = p; i < p + kPicture; ++i) sum += static_cast<unsigned char>(raw[i]);
        if (sum > 128 * static_cast<long long>(kPicture))
            return static_cast<long long>(p / kPicture);
    }
    return -1;
}

// ffmpeg's decode: the flash's time on the file's timeline, in seconds.
double FfmpegFlashTime(const std::string& mxf) {
    const std::vector<std::string> frames = kelix_test::Lines(kelix_test::CommandOutput(
        "ffprobe -v error -f lavfi \"movie='" + mxf +
        "',signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
        "-of csv=p=0"));
    for (const std::string& line : frames) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && std::stod(line.substr(comma + 1)) > 128)
            return std::stod(line.substr(0, comma));
    }
    ADD_FAILURE() << "ffmpeg shows no white picture";
    return -1;
}

// ffmpeg's decode of the first sound track laid by its packet times from 0.
std::vector<std::int16_t> FfmpegTimedSound(const std::string& mxf, const std::string& folder) {
    const std::string raw = folder + "/ffmpeg.raw";
    const std::string command = "ffmpeg -v error -y -i " + kelix_test::Quote(mxf) +
                                " -map 0:a:0 -af 'aresample=async=1:first_pts=0,pan=mono|c0=c0' "
                                "-f s16le -c:a pcm_s16le " +
                                kelix_test::Quote(raw);
    EXPECT_EQ(kelix_test::RunCommand(command), 0) << command;
    return muxtest::S16Samples(kelix_test::ReadFile(raw));
}

// What GStreamer's playbin shows and plays: every picture it shows, 16x16
// grey; and the same laid on its timeline (the sink's first picture at time 0,
// each then one frame on, the nearest picture shown), with the sound's first
// channel laid the same way (silence from time 0 up to its first sample). The
// sinks' own timestamps place them, not gst-launch -v's reports: those come
// through a signal that drops one of two reports made at once on different
// streams, so under load the first buffer's report can be missing.
struct GStreamerRun {
    std::string pictures;
    std::string timedPictures;
    std::vector<std::int16_t> sound;
};

GStreamerRun GStreamerPlay(const std::string& mxf, const std::string& folder, bool pictures,
                           bool sound) {
    // (The paths go into the sinks' descriptions unquoted: the temporary
    // folder's name has no spaces.)
    const std::string video = folder + "/gst_video.raw",
                      timedVideo = folder + "/gst_timed_video.raw",
                      audio = folder + "/gst_audio.raw";
    const std::string videoSink =
        pictures ? "videoconvert ! videoscale ! video/x-raw,format=GRAY8,width=16,height=16 ! "
                   "tee name=shown ! queue ! filesink location=" +
                       video + " shown. ! queue ! videorate ! filesink location=" + timedVideo
                 : std::string("fakesink sync=false");
    // audiorate's tolerance is 40 ms unless told: a frame's sound late would pass.
    const std::string audioSink =
        sound ? "audioconvert ! audio/x-raw,format=S16LE,channels=1 ! audiorate tolerance=0 ! "
                "filesink location=" +
                    audio
              : std::string("fakesink sync=false");
    // Without pictures the demuxer alone: GStreamer has no DV100 decoder.
    const std::string command =
        pictures ? "timeout 300 gst-launch-1.0 playbin uri=file://" + kelix_test::Quote(mxf) +
                       " video-sink=\"" + videoSink + "\" audio-sink=\"" + audioSink +
                       "\" text-sink='fakesink sync=false'"
                 : "timeout 300 gst-launch-1.0 filesrc location=" + kelix_test::Quote(mxf) +
                       " ! mxfdemux name=d d. ! audio/x-raw ! queue ! " + audioSink;
    std::string out;
    EXPECT_EQ(kelix_test::RunCommand(command, &out, true), 0) << command << "\n" << out;
    GStreamerRun run;
    if (pictures) {
        run.pictures = kelix_test::ReadFile(video);
        run.timedPictures = kelix_test::ReadFile(timedVideo);
    }
    if (sound) run.sound = muxtest::S16Samples(kelix_test::ReadFile(audio));
    return run;
}

// Each content package's sound element against the samples due in its edit
// unit; empty when all agree.
std::string SoundElementFaults(const std::string& mxf, const Case& c, long long pictures) {
    const std::vector<std::uint8_t> file = muxtest::FileBytes(mxf);
    std::vector<muxtest::Triplet> triplets;
    if (!muxtest::WalkTriplets(file, triplets)) return "the file does not walk as KLV";
    const auto sound = muxtest::WithPrefix(
        triplets, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16});
    if (static_cast<long long>(sound.size()) != pictures)
        return std::to_string(sound.size()) + " sound elements for " + std::to_string(pictures) +
               " pictures";
    std::string faults;
    long long wrong = 0;
    const long long frameBytes = 2LL * c.sampleBytes;  // one stereo track
    for (long long n = 0; n < pictures; ++n) {
        const long long due = SamplesBy(c.rate, n + 1) - SamplesBy(c.rate, n);
        const auto length = static_cast<long long>(sound[static_cast<std::size_t>(n)].length);
        if (length != due * frameBytes && ++wrong <= 5)
            faults += "content package " + std::to_string(n) + ": " + std::to_string(length) +
                      " bytes, " + std::to_string(due) + " samples due\n";
    }
    if (wrong > 5) faults += "and " + std::to_string(wrong - 5) + " more\n";
    return faults;
}

class KelixjobMxfSync : public ::testing::TestWithParam<Case> {};

TEST_P(KelixjobMxfSync, PictureAndSoundStartTogetherInEveryReader) {
    const Case& c = GetParam();
    const std::string input = MakeInput(c);
    kelix_test::TempFolder folder("kelix_kelixjob_mxf_sync");
    const std::string mxf = folder.Join("out.mxf");
    const std::string job = folder.Join("job.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", input) + Output("mxf", "file://" + mxf) + "<muxprofile>" +
                     c.profile + "</muxprofile>" + c.values)));
    std::string report;
    ASSERT_EQ(kelix_test::RunCommand(
                  kelixjob_test::CommandWithTestPlugins("", folder.Join("none.json"), job), &report,
                  true),
              0)
        << report;
    ASSERT_NE(report.find("result: 0x00000000"), std::string::npos) << report;

    const long long burst = BurstSample(c.rate);
    const long long pictures =
        std::atoll(kelix_test::CommandOutput("ffprobe -v error -count_packets -select_streams v:0 "
                                             "-show_entries stream=nb_read_packets -of csv=p=0 " +
                                             kelix_test::Quote(mxf))
                       .c_str());
    const long long sent =
        std::llround(std::stod(c.rate.seconds) * c.rate.numerator / c.rate.denominator);
    EXPECT_EQ(pictures, sent);
    std::string errors;
    kelix_test::RunCommand(
        "ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -map 0 -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");

    // ffmpeg: the burst on the white picture's first sample.
    const double flash = FfmpegFlashTime(mxf);
    EXPECT_NEAR(flash * kSampleRate, static_cast<double>(burst), 1.0) << "the white picture";
    const long long onset = Onset(FfmpegTimedSound(mxf, folder.Path()));
    EXPECT_LE(std::llabs(onset - burst), 1) << "ffmpeg's burst at " << onset;

    if (c.sampleBytes > 0) {
        EXPECT_EQ(SoundElementFaults(mxf, c, pictures), "");
    }

    if (!muxtest::HaveReader("gst-launch-1.0", "gstreamer1.0-tools")) return;
    const GStreamerRun gst = GStreamerPlay(mxf, folder.Path(), c.gstreamer != Gst::kSoundOnly,
                                           c.gstreamer != Gst::kPictureOnly);
    if (c.gstreamer != Gst::kSoundOnly) {
        EXPECT_EQ(static_cast<long long>(gst.pictures.size() / 256), sent);
        // The white picture shown at the time its place on the timeline says.
        const long long flashAt = FlashIndex(gst.timedPictures);
        EXPECT_GE(flashAt, 0) << "GStreamer shows no white picture";
        EXPECT_EQ(flashAt, c.rate.flashFrame) << "GStreamer's white picture";
    }
    if (c.gstreamer != Gst::kPictureOnly) {
        const long long at = Onset(gst.sound);
        EXPECT_LE(std::llabs(at - burst), 1) << "GStreamer's burst at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, KelixjobMxfSync, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return Name(info.param);
                         });

}  // namespace
