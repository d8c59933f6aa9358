// AVC-Intra as x264 makes it (class 50: 4:2:0, class 100 and 200: 4:2:2, all 10 bits; 1080i
// coded as frames of macroblock pairs, 720p and 1080p as frames; 1080p made raw and then
// copied into a movie whose sample description states macroblock pairs), in a movie or in
// ffmpeg's own MXF as cameras record it (which does not count its pictures ahead), some with
// sound that ends a few milliseconds before the pictures, into both RP2027 profiles, through
// the job file README gives (docs/jobs/mxf-avcintra.xml: the pictures pass through
// undecoded). Each file is read whole and sought by ffmpeg at the source's own pictures
// without a word about its index, its pictures counted, its sound the source's (made up
// with silence to the pictures' end where every edit unit has one size, and said so), played
// and sought by GStreamer, and its layout (interlaced 1080i, progressive 720p and 1080p) found by
// ffprobe, MediaInfo and mxfprobe.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/readme_jobs.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/reader_checks.h"

namespace {

using namespace mudtest;

struct Clip {
    const char* name;
    const char* size;
    const char* rate;
    int pictures;
    const char* coding;  // x264's class and sample format
    bool interlaced;
    const char* stored;  // mxfprobe's stored size: a field's lines when interlaced
    // Made raw (-f h264), then copied into the movie: the sample description keeps the
    // parameter set x264 writes first (stating macroblock pairs), while each picture's
    // own in band says frames of frame macroblocks only.
    bool rawThenCopied = false;
    // The container the camera's file comes in: "mov", or "mxf" (ffmpeg's own).
    const char* container = "mov";
    // How much earlier than the pictures the sound ends, in seconds.
    double soundShort = 0;
};

const Clip kClips[] = {
    {"class100_1080i25", "1920x1080", "25", 8, "-avcintra-class 100 -pix_fmt yuv422p10le", true,
     "stored=1920x540"},
    {"class50_1080i25", "1440x1080", "25", 8, "-avcintra-class 50 -pix_fmt yuv420p10le", true,
     "stored=1440x540"},
    {"class100_720p50", "1280x720", "50", 12, "-avcintra-class 100 -pix_fmt yuv422p10le", false,
     "stored=1280x720"},
    {"class50_720p5994", "960x720", "60000/1001", 12, "-avcintra-class 50 -pix_fmt yuv420p10le",
     false, "stored=960x720"},
    {"class100_1080p25_copied", "1920x1080", "25", 8, "-avcintra-class 100 -pix_fmt yuv422p10le",
     false, "stored=1920x1080", true},
    {"class100_1080i25_mxf", "1920x1080", "25", 8, "-avcintra-class 100 -pix_fmt yuv422p10le",
     true, "stored=1920x540", false, "mxf"},
    {"class50_1080p25_mxf", "1440x1080", "25", 8, "-avcintra-class 50 -pix_fmt yuv420p10le",
     false, "stored=1440x1080", false, "mxf"},
    {"class200_720p50_mxf", "1280x720", "50", 8, "-avcintra-class 200 -pix_fmt yuv422p10le",
     false, "stored=1280x720", false, "mxf"},
    {"class50_1080i2997_sound3ms", "1440x1080", "30000/1001", 8,
     "-avcintra-class 50 -pix_fmt yuv420p10le", true, "stored=1440x540", false, "mov", 0.003},
    {"class100_1080i25_sound10ms", "1920x1080", "25", 8, "-avcintra-class 100 -pix_fmt yuv422p10le",
     true, "stored=1920x540", false, "mov", 0.010},
    {"class200_720p50_sound10ms", "1280x720", "50", 8, "-avcintra-class 200 -pix_fmt yuv422p10le",
     false, "stored=1280x720", false, "mov", 0.010},
};

// A clip is named by its name in test names.
void PrintTo(const Clip& c, std::ostream* out) {
    *out << c.name;
}

double RateOf(const Clip& c) {
    const std::string rate = c.rate;
    if (rate == "60000/1001") return 60000.0 / 1001;
    if (rate == "30000/1001") return 30000.0 / 1001;
    return std::stod(rate);
}

std::string FileOf(const Clip& c) {
    return std::string(c.name) + "." + c.container;
}

// The 24-bit stereo sound ffmpeg decodes from a file, as bytes.
std::string SoundOf(const std::string& path) {
    return kelix_test::CommandOutput("ffmpeg -v error -i " + kelix_test::Quote(path) +
                                     " -map 0:a:0 -f s24le - 2>/dev/null");
}

// The pictures GStreamer's player shows, 160x90 grey, in order: from the file's start, or
// from where it seeks to at `start` seconds.
std::vector<std::string> GStreamerPictures(const std::string& path, const std::string& start) {
    kelix_test::TempFolder folder("kelix_gst_seek");
    const std::string sink =
        "videoconvert ! videoscale ! video/x-raw,format=GRAY8,width=160,height=90 ! "
        "multifilesink sync=false location=" +
        folder.Join("p%05d.raw");
    std::string said;
    kelix_test::RunCommand("timeout 300 gst-play-1.0 --no-interactive -q --audiosink=fakesink "
                           "--videosink=" +
                               kelix_test::Quote(sink) +
                               (start.empty() ? std::string() : " -s " + start) + " " +
                               kelix_test::Quote(path) + " </dev/null",
                           &said, true);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> pictures;
    for (const std::string& name : names) pictures.push_back(kelix_test::ReadFile(name));
    return pictures;
}

// The clips with PCM sound, made once: x264's AVC-Intra, 1080i with interlaced coding.
std::string Clips() {
    // Named by the clips' count and their pictures: a build tree's media made before a clip
    // joined or changed is not taken.
    int pictures = 0;
    for (const Clip& c : kClips) pictures += c.pictures;
    return SharedMedia("kelixjob_mxf_avcintra_clips" + std::to_string(std::size(kClips)) + "_" +
                           std::to_string(pictures),
                       [](const std::string& at) {
        for (const Clip& c : kClips) {
            char seconds[32], sound[32];
            std::snprintf(seconds, sizeof seconds, "%.6f", c.pictures / RateOf(c));
            std::snprintf(sound, sizeof sound, "%.6f", c.pictures / RateOf(c) - c.soundShort);
            if (c.rawThenCopied) {
                const std::string raw = at + "/" + c.name + ".h264";
                Shell(Ffmpeg(std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=" +
                             c.rate + ":duration=" + seconds + " -c:v libx264 " + c.coding +
                             " -f h264 " + kelix_test::Quote(raw)));
                Shell(Ffmpeg(std::string("-r ") + c.rate + " -i " + kelix_test::Quote(raw) +
                             " -f lavfi -i sine=sample_rate=48000:duration=" + seconds +
                             " -map 0:v -map 1:a -c:v copy -c:a pcm_s24le -ac 2 " +
                             kelix_test::Quote(at + "/" + c.name + ".mov")));
                std::filesystem::remove(raw);
                continue;
            }
            Shell(Ffmpeg(std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                         ":duration=" + seconds +
                         " -f lavfi -i sine=sample_rate=48000:duration=" + sound +
                         " -map 0:v -map 1:a -c:v libx264 " + c.coding +
                         (c.interlaced ? " -flags +ildct+ilme" : "") + " -c:a pcm_s24le -ac 2 " +
                         kelix_test::Quote(at + "/" + FileOf(c))));
        }
    });
}

using muxtest::Psnr;
using muxtest::Said;

// One clip a test, so the clips' jobs run side by side.
class KelixjobMxfAvcIntra : public ::testing::TestWithParam<Clip> {};

TEST_P(KelixjobMxfAvcIntra, BothRp2027ProfilesTakeItSoughtByEveryReaderWithItsLayout) {
    const std::string clips = Clips();
    const bool gstreamer = muxtest::HaveReader("gst-launch-1.0", "gstreamer1.0-tools");
    kelix_test::TempFolder folder("kelix_mxf_avcintra");
    {
        const Clip& c = GetParam();
        for (const char* profile : {"RP2027_PCM_CBE", "RP2027_PCM_VBE"}) {
            SCOPED_TRACE(std::string(c.name) + " into " + profile);
            // The camera's file beside the output (an MXF one under another name).
            const bool mxf = std::string(c.container) == "mxf";
            const std::string input = mxf ? "camera.mxf" : "avcintra.mov";
            std::filesystem::copy_file(clips + "/" + FileOf(c), folder.Join(input),
                                       std::filesystem::copy_options::overwrite_existing);
            // The job file as README gives it, its profile (and for MXF its input) named as
            // the user would edit it.
            const std::string job = readmejobs::JobFileFor("mxf-avcintra.xml", folder.Path());
            std::string text = kelix_test::ReadFile(job);
            auto edit = [&](const std::string& from, const std::string& to) {
                ASSERT_NE(text.find(from), std::string::npos) << from;
                text.replace(text.find(from), from.size(), to);
            };
            edit("<muxprofile>RP2027_PCM_CBE</muxprofile>",
                 std::string("<muxprofile>") + profile + "</muxprofile>");
            if (mxf)
                edit("<input><type>mov</type><url>$(folder)/avcintra.mov</url></input>",
                     "<input><type>mxf</type><url>$(folder)/camera.mxf</url></input>");
            ASSERT_TRUE(kelix_test::WriteFile(job, text));
            std::string report;
            ASSERT_EQ(readmejobs::Kelixjob(job, &report), 0) << report;
            const std::string out = folder.Join("avcintra.mxf");
            const std::string source = clips + "/" + FileOf(c);

            // Read whole: nothing said of the index (ffmpeg's guess of a stereo layout
            // aside), every picture there.
            std::string said;
            kelix_test::RunCommand("ffmpeg -v warning -i " + kelix_test::Quote(out) +
                                       " -map 0 -f null - 2>&1 | grep -v 'Guessed Channel Layout'",
                                   &said);
            EXPECT_EQ(said, "");
            EXPECT_EQ(Said("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=nb_read_frames -of csv=p=0 " +
                           kelix_test::Quote(out)),
                      std::to_string(c.pictures));
            // The first picture read, and each sought, is the source's own there: sought
            // just before picture n begins, which ffmpeg's movie reader (the first picture
            // from the time) and its MXF reader (the nearest edit unit) both show.
            std::vector<std::string> times = {"", "0"};
            for (int n : {1, c.pictures / 2, c.pictures - 1}) {
                char time[32];
                std::snprintf(time, sizeof time, "%.6f", n / RateOf(c) - 0.000002);
                times.push_back(time);
            }
            for (const std::string& time : times) {
                SCOPED_TRACE("-ss " + time);
                const std::string want = muxtest::GreyPictureAt(source, time);
                ASSERT_EQ(want.size(), 160u * 90u);
                EXPECT_GE(Psnr(muxtest::GreyPictureAt(out, time), want), 45.0);
                // The seek is made by the index, not by reading from the start.
                if (time.empty()) continue;
                const std::string seekSaid = kelix_test::CommandOutput(
                    "ffmpeg -v warning -ss " + time + " -i " + kelix_test::Quote(out) +
                    " -map 0:v:0 -frames:v 1 -f null - 2>&1");
                EXPECT_EQ(seekSaid.find("failed to map"), std::string::npos) << seekSaid;
                EXPECT_EQ(seekSaid.find("could not seek"), std::string::npos) << seekSaid;
            }
            // The sound is the source's up to the pictures' end: where it ends before them,
            // a profile of one edit-unit size makes it up with silence and says so once.
            const std::string given = SoundOf(source), written = SoundOf(out);
            constexpr size_t kSampleBytes = 6;
            const auto due = static_cast<size_t>(std::llround(c.pictures / RateOf(c) * 48000));
            const size_t kept = std::min(given.size(), due * kSampleBytes);
            const bool constant = std::string(profile) == "RP2027_PCM_CBE";
            const size_t padded = constant ? due * kSampleBytes - kept : 0;
            ASSERT_EQ(written.size(), kept + padded);
            EXPECT_TRUE(written.compare(0, kept, given, 0, kept) == 0);
            EXPECT_EQ(written.find_first_not_of('\0', kept), std::string::npos);
            const std::string told = "warning: sound padded with silence: the sound ends ";
            if (padded == 0) {
                EXPECT_EQ(report.find(told), std::string::npos) << report;
            } else {
                const size_t at = report.find(told);
                ASSERT_NE(at, std::string::npos) << report;
                EXPECT_EQ(report.find(told, at + 1), std::string::npos) << report;
                char seconds[64];
                std::snprintf(seconds, sizeof seconds, "%.3f s (%zu samples) before the pictures",
                              static_cast<double>(padded / kSampleBytes) / 48000,
                              padded / kSampleBytes);
                EXPECT_EQ(report.compare(at + told.size(), std::strlen(seconds), seconds), 0)
                    << report;
                EXPECT_NEAR(static_cast<double>(padded / kSampleBytes) / 48000, c.soundShort,
                            0.0005);
            }
            // The layout: fields (top first) for 1080i, full frames for 720p.
            EXPECT_EQ(Said("ffprobe -v error -select_streams v:0 -show_entries "
                           "stream=field_order -of csv=p=0 " +
                           kelix_test::Quote(out)),
                      c.interlaced ? "tt" : "progressive");
            const std::string scan =
                Said("mediainfo --Inform='Video;%ScanType%' " + kelix_test::Quote(out));
            if (c.interlaced)
                EXPECT_TRUE(scan == "Interlaced" || scan == "MBAFF") << scan;
            else
                EXPECT_EQ(scan, "Progressive");
            const std::string probe = kelix_test::CommandOutput(
                std::string(MXFPROBE_PROGRAM) + " " + kelix_test::Quote(out) + " 2>&1");
            EXPECT_NE(probe.find(std::string(c.stored) + " "), std::string::npos) << probe;
            EXPECT_NE(probe.find(c.interlaced ? " layout=1" : " layout=0"), std::string::npos)
                << probe;
            if (!gstreamer) continue;
            int status = -1;
            const std::string found = muxtest::Discover(out, &status);
            EXPECT_EQ(status, 0) << found;
            EXPECT_NE(found.find("video #"), std::string::npos) << found;
            EXPECT_NE(found.find("audio #"), std::string::npos) << found;
            std::string played;
            EXPECT_TRUE(muxtest::PlaysToTheEnd(out, &played)) << played;
            // GStreamer's player sought into picture n shows from there on its own pictures
            // from the start, byte for byte. It may show some from the start before its seek
            // lands (more on a loaded machine): those are its first pictures. A run that shows
            // every picture (its seek landing just after the n it showed first) says nothing
            // and is tried again; any other run is a wrong picture. At least one seek must be
            // seen to jump.
            if (!muxtest::HaveReader("gst-play-1.0", "gstreamer1.0-plugins-base-apps")) continue;
            const std::vector<std::string> whole = GStreamerPictures(out, "");
            ASSERT_EQ(whole.size(), static_cast<size_t>(c.pictures));
            int jumps = 0;
            for (int n : {1, c.pictures / 2, c.pictures - 1}) {
                char time[32];
                std::snprintf(time, sizeof time, "%.6f", (n + 0.5) / RateOf(c));
                SCOPED_TRACE(std::string("GStreamer sought to ") + time);
                bool jumped = false;
                for (int attempt = 0; attempt < 4 && !jumped; ++attempt) {
                    const std::vector<std::string> sought = GStreamerPictures(out, time);
                    bool landed = false;
                    for (int before = 0; before < c.pictures && !landed; ++before) {
                        std::vector<std::string> shown(whole.begin(), whole.begin() + before);
                        shown.insert(shown.end(), whole.begin() + n, whole.end());
                        landed = sought == shown;
                        jumped = landed && before != n;
                    }
                    if (!landed) {
                        ADD_FAILURE() << "after the seek GStreamer shows pictures other than the "
                                         "file's own from there";
                        break;
                    }
                }
                if (jumped) ++jumps;
            }
            EXPECT_GT(jumps, 0) << "no GStreamer seek was seen to land";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, KelixjobMxfAvcIntra, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                             return std::string(info.param.name);
                         });

// A stream whose pictures turn from progressive to interlaced coding (x264's frames, then
// its macroblock pairs, one after the other): the input says progressive (its first
// parameter set), so the file states full frames, and the first interlaced picture refuses
// it, naming the picture and why, rather than have it described wrongly. No file is left.
TEST_F(KelixjobMxfAvcIntra, APictureCodedOtherwiseThanTheInputSaysIsRefused) {
    kelix_test::TempFolder folder("kelix_mxf_layout_turns");
    const std::string progressive = folder.Join("progressive.h264"),
                      interlaced = folder.Join("interlaced.h264"), in = folder.Join("turns.mov");
    const std::string x264 =
        " -frames:v 4 -c:v libx264 -preset veryfast -g 25 -bf 0 -pix_fmt yuv420p -f h264 ";
    Shell(Ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25" + x264 +
                 kelix_test::Quote(progressive)));
    Shell(Ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25 -flags +ildct+ilme -x264-params tff=1" +
                 x264 + kelix_test::Quote(interlaced)));
    Shell("cat " + kelix_test::Quote(progressive) + " " + kelix_test::Quote(interlaced) + " > " +
          kelix_test::Quote(folder.Join("turns.h264")));
    Shell(Ffmpeg("-r 25 -i " + kelix_test::Quote(folder.Join("turns.h264")) +
                 " -f lavfi -i sine=sample_rate=48000:duration=0.32 -map 0:v -map 1:a -c:v copy "
                 "-c:a pcm_s24le -ac 2 " +
                 kelix_test::Quote(in)));
    const std::string out = folder.Join("turns.mxf");
    const std::string job = folder.Join("job.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", in) + Output("mxf", "file://" + out) +
                     "<muxprofile>RP2027_PCM_VBE</muxprofile>"
                     "<h264processing>disabled</h264processing>")));
    std::string report;
    EXPECT_EQ(readmejobs::Kelixjob(job, &report), 1) << report;
    EXPECT_NE(report.find("result: 0xB00E0006 Multiplexer: bad or unsupported video format: a "
                          "picture coded interlaced (a field, or a frame of macroblock pairs each "
                          "of which may be two fields) at 0.160 s (edit unit 4) where the input "
                          "describes its pictures as progressive: the RP2027_PCM_VBE picture "
                          "descriptor states that layout (full frames) for every picture, and "
                          "would state this one's wrongly\n"),
              std::string::npos)
        << report;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".new"));
    // Over an earlier output, the refused job leaves that one as it was, and nothing else.
    ASSERT_TRUE(kelix_test::WriteFile(out, "an earlier output"));
    EXPECT_EQ(readmejobs::Kelixjob(job, &report), 1) << report;
    EXPECT_EQ(kelix_test::ReadFile(out), "an earlier output");
    EXPECT_FALSE(std::filesystem::exists(out + ".new"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"interlaced.h264", "job.xml", "progressive.h264",
                                             "turns.h264", "turns.mov", "turns.mxf"}));
}

}  // namespace
