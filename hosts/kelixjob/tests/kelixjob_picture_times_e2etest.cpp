// The README's job files (docs/jobs) on transport streams whose pictures do not keep to
// their nominal rate: a 25p clip with a one-second hole, and a phone-like clip (29.97 then
// 30 pictures a second, +-3 ms jitter, four pictures dropped), with and without B pictures,
// and the phone-like clip with none dropped. Every picture carries its source number and
// some a white flash with a 1 kHz burst on the flash's first sample. Each output is judged
// against the input, as ffmpeg and GStreamer decode them: each picture at its own time,
// each burst under its flash, the sound to its end; or the job is refused, naming the
// first hole and its time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/readme_jobs.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/reader_checks.h"

namespace {

using readmejobs::JobFileFor;
using readmejobs::Kelixjob;

using namespace mudtest;

constexpr double kSampleRate = 48000;

struct Clip {
    const char* name;
    bool bPictures;
    const char* rate;   // the source's nominal rate
    int pictures;       // before the drops
    const char* times;  // ffmpeg expression: picture N's time, in seconds
    std::vector<int> dropped;
    std::vector<int> flashes;
    const char* seconds;  // of sound
};

// Picture N at 29.97 for 180 pictures, then at 30, each moved by up to 3 ms.
const char* const kPhoneTimes =
    "if(lt(N\\,180)\\,N*1001/30000\\,180*1001/30000+(N-180)/30)+0.003*sin(N*12.9898)";

const Clip kHole{"hole", false, "25", 250, "N/25", {}, {50, 150, 200, 240}, "10"};
const Clip kPhone{
    "phone", false, "30", 360, kPhoneTimes, {70, 140, 200, 260}, {40, 100, 170, 230, 290, 350},
    "12"};

Clip WithB(Clip clip) {
    clip.bPictures = true;
    return clip;
}

Clip Holes(Clip clip) {
    if (std::string(clip.name) == "hole")
        for (int n = 100; n < 125; ++n) clip.dropped.push_back(n);
    return clip;
}

Clip WithoutDrops(Clip clip) {
    clip.dropped.clear();
    return clip;
}

std::string ClipName(const Clip& c) {
    return std::string(c.name) + (c.dropped.empty() ? "_whole" : "") + (c.bPictures ? "_B" : "");
}

// The picture's time, as the expression gives it, for the burst.
double SourceTime(const Clip& c, int n) {
    if (std::string(c.name) == "hole") return n / 25.0;
    const double t = n < 180 ? n * 1001.0 / 30000 : 180 * 1001.0 / 30000 + (n - 180) / 30.0;
    return t + 0.003 * std::sin(n * 12.9898);
}

// Pictures whose upper half carries the number's low 8 bits (eight columns, white for a 1)
// and whose lower half is white on a flash; silence with a burst from each flash's
// first sample; H.264 and AAC in a transport stream.
std::string MakeInput(const Clip& c) {
    std::string flash = "0", keep = "1", bursts = "0";
    for (int f : c.flashes) {
        flash += "+eq(N\\," + std::to_string(f) + ")";
        const long long s = std::llround(SourceTime(c, f) * kSampleRate);
        bursts += "+between(n\\," + std::to_string(s) + "\\," + std::to_string(s + 1919) + ")";
    }
    for (int d : c.dropped) keep += "*not(eq(n\\," + std::to_string(d) + "))";
    const std::string pictures =
        "-f lavfi -i \"color=black:s=320x180:r=" + std::string(c.rate) +
        ",format=gray,geq=lum='if(lt(Y\\,H/2)\\,if(bitand(N\\,pow(2\\,floor(X*8/W)))\\,235\\,16)"
        "\\,if(" +
        flash + "\\,235\\,16))',format=yuv420p,settb=1/90000,setpts='(" + c.times +
        ")/TB',select='" + keep + "'\"";
    const std::string sound = "-f lavfi -i \"aevalsrc='if(" + bursts +
                              "\\,0.8*sin(2*PI*1000*n/48000)\\,0)':s=48000:d=" + c.seconds + "\"";
    return SharedMedia("kelixjob_picture_times_" + ClipName(c),
                       [&](const std::string& at) {
                           Shell(Ffmpeg(pictures + " " + sound + " -t " + c.seconds +
                                        " -map 0:v -map 1:a -c:v libx264 -preset veryfast "
                                        "-pix_fmt yuv420p -g 60 " +
                                        (c.bPictures ? "" : "-bf 0 ") +
                                        "-fps_mode passthrough -enc_time_base 1/90000 -c:a aac "
                                        "-b:a 128k -ac 2 -f mpegts " +
                                        kelix_test::Quote(at + "/in.ts")));
                       }) +
           "/in.ts";
}

// What a reader shows and plays, on the timeline of the first picture.
struct Timeline {
    std::vector<int> numbers;     // of the pictures, in display order
    std::vector<double> times;    // of the pictures
    std::vector<double> flashes;  // times of the white pictures
    std::vector<double> bursts;   // onsets
    double soundEnd = 0;
};

// Number and flash of 8x2 grey pictures.
constexpr std::size_t kPicture = 16;

void ReadPictures(const std::string& raw, Timeline& t) {
    for (std::size_t p = 0; p + kPicture <= raw.size(); p += kPicture) {
        int number = 0;
        for (std::size_t bit = 0; bit < 8; ++bit)
            if (static_cast<unsigned char>(raw[p + bit]) > 128) number |= 1 << bit;
        t.numbers.push_back(number);
    }
}

void FindFlashes(const std::string& raw, Timeline& t) {
    for (std::size_t p = 0, i = 0; p + kPicture <= raw.size() && i < t.times.size();
         p += kPicture, ++i) {
        int lower = 0;
        for (std::size_t x = 8; x < 16; ++x) lower += static_cast<unsigned char>(raw[p + x]);
        if (lower > 8 * 128) t.flashes.push_back(t.times[i]);
    }
}

// Onsets of bursts: a sample at least half the burst's level after 0.1 s of quiet.
std::vector<long long> Onsets(const std::vector<std::int16_t>& samples) {
    std::vector<long long> onsets;
    long long last = -100000;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) < 13000) continue;
        if (static_cast<long long>(i) - last > 4800) onsets.push_back(static_cast<long long>(i));
        last = static_cast<long long>(i);
    }
    return onsets;
}

std::vector<double> Seconds(const std::string& lines) {
    std::vector<double> values;
    for (const std::string& line : kelix_test::Lines(lines))
        if (!line.empty() && line != "N/A") values.push_back(std::stod(line));
    return values;
}

// ffmpeg: pictures with their times, the sound laid on the file's timeline from 0.
Timeline FfmpegTimeline(const std::string& file, const std::string& folder) {
    Timeline t;
    const std::string quoted = kelix_test::Quote(file);
    const std::string pictures = folder + "/ffmpeg_pictures.raw",
                      sound = folder + "/ffmpeg_sound.raw";
    EXPECT_EQ(kelix_test::RunCommand(
                  "ffmpeg -v error -y -i " + quoted +
                  " -map 0:v:0 -vf scale=8:2:flags=area,format=gray -fps_mode passthrough "
                  "-enc_time_base 1/90000 "
                  "-f rawvideo " +
                  kelix_test::Quote(pictures)),
              0);
    std::vector<double> times = Seconds(kelix_test::CommandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + quoted));
    const std::string raw = kelix_test::ReadFile(pictures);
    ReadPictures(raw, t);
    EXPECT_EQ(times.size(), t.numbers.size()) << file;
    if (times.empty()) return t;
    const double first = times[0];
    for (double& time : times) time -= first;
    t.times = times;
    FindFlashes(raw, t);
    // The sound from its first decoded frame's time on, gaps filled.
    const std::vector<double> soundStart = Seconds(kelix_test::CommandOutput(
        "ffprobe -v error -select_streams a:0 -show_entries frame=pts_time -read_intervals "
        "%+#1 -of csv=p=0 " +
        quoted));
    EXPECT_EQ(kelix_test::RunCommand("ffmpeg -v error -y -i " + quoted +
                                     " -map 0:a:0 -af 'aresample=async=1,pan=mono|c0=c0' "
                                     "-f s16le -c:a pcm_s16le " +
                                     kelix_test::Quote(sound)),
              0);
    EXPECT_FALSE(soundStart.empty()) << file;
    if (soundStart.empty()) return t;
    const std::vector<std::int16_t> samples = muxtest::S16Samples(kelix_test::ReadFile(sound));
    for (long long onset : Onsets(samples))
        t.bursts.push_back(soundStart[0] + onset / kSampleRate - first);
    t.soundEnd = soundStart[0] + static_cast<double>(samples.size()) / kSampleRate - first;
    return t;
}

// Times of every buffer identity `name` reports in a gst-launch -v run.
std::vector<double> BufferTimes(const std::string& out, const std::string& name) {
    std::vector<double> times;
    const std::string chain = "chain   ******* (" + name + ":sink)";
    for (std::size_t at = out.find(chain); at != std::string::npos; at = out.find(chain, at + 1)) {
        const std::size_t pts = out.find("pts: ", at);
        unsigned h = 0, m = 0;
        double s = 0;
        if (pts != std::string::npos &&
            std::sscanf(out.c_str() + pts + 5, "%u:%u:%lf", &h, &m, &s) == 3)
            times.push_back(h * 3600.0 + m * 60.0 + s);
    }
    return times;
}

// GStreamer: the pictures of one file and the sound of another (or the same), each
// decoded by decodebin; the sound from its first buffer's time.
Timeline GStreamerTimeline(const std::string& pictureFile, const std::string& soundFile,
                           const std::string& folder) {
    Timeline t;
    const std::string pictures = folder + "/gst_pictures.raw", sound = folder + "/gst_sound.raw";
    std::string out;
    EXPECT_EQ(
        kelix_test::RunCommand(
            "timeout 300 gst-launch-1.0 -v filesrc location=" + kelix_test::Quote(pictureFile) +
                " ! decodebin ! videoconvert ! videoscale ! "
                "video/x-raw,format=GRAY8,width=8,height=2 ! identity name=vprobe "
                "silent=false ! filesink location=" +
                pictures,
            &out, true),
        0)
        << out.substr(0, 3000);
    std::vector<double> times = BufferTimes(out, "vprobe");
    const std::string raw = kelix_test::ReadFile(pictures);
    ReadPictures(raw, t);
    EXPECT_EQ(times.size(), t.numbers.size()) << pictureFile;
    if (times.empty()) return t;
    const double first = times[0];
    for (double& time : times) time -= first;
    t.times = times;
    FindFlashes(raw, t);
    if (soundFile.empty()) return t;
    EXPECT_EQ(kelix_test::RunCommand(
                  "timeout 300 gst-launch-1.0 -v filesrc location=" + kelix_test::Quote(soundFile) +
                      " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                      "identity name=aprobe silent=false ! filesink location=" +
                      sound,
                  &out, true),
              0)
        << out.substr(0, 3000);
    const std::vector<double> soundTimes = BufferTimes(out, "aprobe");
    EXPECT_FALSE(soundTimes.empty()) << out.substr(0, 3000);
    if (soundTimes.empty()) return t;
    const std::vector<std::int16_t> samples = muxtest::S16Samples(kelix_test::ReadFile(sound));
    for (long long onset : Onsets(samples))
        t.bursts.push_back(soundTimes[0] + onset / kSampleRate - first);
    t.soundEnd = soundTimes[0] + static_cast<double>(samples.size()) / kSampleRate - first;
    return t;
}

// The output against the input: every picture at the input's time for its number, within
// `slack` seconds; each burst where the input has it (`lag` seconds later), each flash on its
// burst within `slack`; the sound to the input's end.
void ExpectLikeInput(const Timeline& out, const Timeline& in, double slack, const char* reader,
                     double lag = 0) {
    SCOPED_TRACE(reader);
    ASSERT_FALSE(out.numbers.empty());
    // Numbers repeat every 256 pictures: the input's picture of that number nearest in time.
    long long off = 0;
    for (std::size_t i = 0; i < out.numbers.size(); ++i) {
        double best = 1e9;
        for (std::size_t j = 0; j < in.numbers.size(); ++j)
            if (in.numbers[j] == out.numbers[i] &&
                std::fabs(in.times[j] - out.times[i]) < std::fabs(best))
                best = in.times[j] - out.times[i];
        if (std::fabs(best) > slack && ++off <= 5)
            ADD_FAILURE() << "picture " << i << " (number " << out.numbers[i] << ") at "
                          << out.times[i] << " s, " << best * 1000 << " ms from the input's";
    }
    EXPECT_EQ(off, 0) << "pictures off their times";
    ASSERT_EQ(out.flashes.size(), in.flashes.size());
    ASSERT_EQ(out.bursts.size(), in.bursts.size());
    for (std::size_t i = 0; i < in.bursts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR((out.bursts[i] - lag) * kSampleRate, in.bursts[i] * kSampleRate, 2.0)
            << "burst";
        EXPECT_NEAR(out.flashes[i], out.bursts[i] - lag, slack + 2 / kSampleRate)
            << "flash on its burst";
    }
    EXPECT_GE((out.soundEnd - lag) * kSampleRate, in.soundEnd * kSampleRate - 2)
        << "the sound's end";
}

enum class Job { kMxf, kHls };

struct Case {
    Clip clip;
    Job job;
    // Empty: a whole output in sync; else the refusal's words.
    std::vector<std::string> refusal;
};

std::string Name(const Case& c) {
    return ClipName(c.clip) + (c.job == Job::kMxf ? "_mxf" : "_hls");
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << Name(c);
}

std::vector<Case> Cases() {
    const std::vector<std::string> holeAt4{"0xB00E0009",
                                           "no picture at 4.000 s to 4.960 s (edit units 100 to "
                                           "124 at 25/1 per second)",
                                           "H264_AAC"};
    const std::vector<std::string> phoneAt70{"0xB00E0009", "no picture at 2.33",
                                             "(edit unit 70 at ", "H264_AAC"};
    // Refused before anything is written, naming the input and its B pictures.
    const std::vector<std::string> bPictures{"0xB018000B", "in.mov: H.264 pictures with B pictures",
                                             "the hls-fmp4 output takes H.264 without B pictures"};
    return {
        {Holes(kHole), Job::kMxf, holeAt4},
        {WithB(Holes(kHole)), Job::kMxf, holeAt4},
        {Holes(kHole), Job::kHls, {}},
        {WithB(Holes(kHole)), Job::kHls, bPictures},
        {kPhone, Job::kMxf, phoneAt70},
        {WithB(kPhone), Job::kMxf, phoneAt70},
        {kPhone, Job::kHls, {}},
        {WithoutDrops(kPhone), Job::kMxf, {}},
        {WithoutDrops(kPhone), Job::kHls, {}},
    };
}

class KelixjobPictureTimes : public ::testing::TestWithParam<Case> {};

TEST_P(KelixjobPictureTimes, PicturesAtTheirTimesOrRefused) {
    const Case& c = GetParam();
    const std::string input = MakeInput(c.clip);
    kelix_test::TempFolder folder("kelix_picture_times");
    Shell("cp " + kelix_test::Quote(input) + " " + kelix_test::Quote(folder.Join("in.mov")));
    std::string report;
    const int status = Kelixjob(
        JobFileFor(c.job == Job::kMxf ? "mxf-h264-aac.xml" : "hls-fmp4.xml", folder.Path()),
        &report);
    if (!c.refusal.empty()) {
        EXPECT_EQ(status, 1) << report;
        for (const std::string& words : c.refusal)
            EXPECT_NE(report.find(words), std::string::npos) << words << "\n" << report;
        return;
    }
    ASSERT_EQ(status, 0) << report;
    ASSERT_NE(report.find("result: 0x00000000"), std::string::npos) << report;

    const Timeline in = FfmpegTimeline(input, folder.Path());
    ASSERT_EQ(in.flashes.size(), c.clip.flashes.size());
    // MXF shows each picture in the edit unit nearest its time: the phone's spacing and
    // jitter move it by less than half an edit unit.
    const double slack = c.job == Job::kMxf ? 0.5 * 1001 / 30000 : 0.0005;
    const std::string hls = folder.Join("hls");
    const std::string file = c.job == Job::kMxf ? folder.Join("clip.mxf") : hls + "/clip.m3u8";
    ExpectLikeInput(FfmpegTimeline(file, folder.Path()), in, slack, "ffmpeg");
    std::string errors;
    // Times kept to the 90 kHz grid: the null muxer's default (the nominal frame rate)
    // would merge pictures that are closer than a frame.
    kelix_test::RunCommand(
        "ffmpeg -v error -i " + kelix_test::Quote(file) +
            " -map 0 -fps_mode passthrough -enc_time_base 1/90000 -f null - 2>&1",
        &errors);
    EXPECT_EQ(errors, "");

    if (!muxtest::HaveReader("gst-launch-1.0", "gstreamer1.0-tools")) return;
    if (c.job == Job::kHls) {
        // GStreamer plays the AAC priming that the sound track's edit list skips: its sound
        // comes one AAC frame late (as from ffmpeg's own fragmented MP4).
        ExpectLikeInput(
            GStreamerTimeline(hls + "/clip_video.mp4", hls + "/clip_audio0.mp4", folder.Path()), in,
            slack, "GStreamer", 1024 / kSampleRate);
    } else {
        // GStreamer maps no AAC in MXF: its pictures against ffmpeg's sound.
        Timeline gst = GStreamerTimeline(file, "", folder.Path());
        const Timeline ffmpeg = FfmpegTimeline(file, folder.Path());
        gst.bursts = ffmpeg.bursts;
        gst.soundEnd = ffmpeg.soundEnd;
        ExpectLikeInput(gst, in, slack, "GStreamer");
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, KelixjobPictureTimes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return Name(info.param);
                         });

}  // namespace
