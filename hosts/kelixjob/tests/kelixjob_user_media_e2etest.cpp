// A user's own media through the README's job files (docs/jobs), as phones and cameras write
// it: PCM sound, a portrait clip (a turned display matrix), rates that are table rates only
// within a rounding or by their timestamps (dropped pictures, a hole, a 90 kHz clock), B
// pictures, 5.1 sound, no sound, 4:2:2 pictures. Each job either writes what every reader
// (ffprobe/ffmpeg decode, GStreamer) takes, or is refused before anything is written with a
// text naming the file, the property and what the output takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/readme_jobs.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "testing/support/test_support.h"

namespace {

using readmejobs::JobFileFor;
using readmejobs::Kelixjob;

using mudtest::Ffmpeg;
using mudtest::Shell;

// Turns the first picture track of a movie a quarter clockwise, as a phone held upright
// writes it: its tkhd matrix becomes (0, 1, -1, 0) with the height as the x translation.
bool TurnQuarterClockwise(const std::string& from, const std::string& to) {
    std::string bytes = kelix_test::ReadFile(from);
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    };
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    for (std::size_t at = bytes.find("tkhd"); at != std::string::npos;
         at = bytes.find("tkhd", at + 4)) {
        const bool longTimes = bytes[at + 4] == 1;
        const std::size_t matrix = at + 8 + (longTimes ? 32 : 20) + 16;
        if (matrix + 44 > bytes.size()) return false;
        const std::uint32_t width = word(matrix + 36) >> 16, height = word(matrix + 40) >> 16;
        if (width == 0 || height == 0) continue;  // the sound track
        const std::uint32_t turned[9] = {0, 0x10000,      0, 0xFFFF0000u, 0,
                                         0, height << 16, 0, 0x40000000};
        for (int i = 0; i < 9; ++i) put(matrix + 4 * i, turned[i]);
        return kelix_test::WriteFile(to, bytes);
    }
    return false;
}

std::string Media() {
    return mudtest::SharedMedia("kelixjob_user_media", [](const std::string& at) {
        auto make = [&](const std::string& name, const std::string& arguments) {
            Shell(Ffmpeg(arguments + " " + kelix_test::Quote(at + "/" + name)));
        };
        const std::string tone = " -f lavfi -i sine=frequency=1000:sample_rate=48000 ";
        const std::string h264 = " -c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv420p ";
        const std::string aac = " -c:a aac -ac 2 ";
        make("pcm.mov", "-f lavfi -i testsrc2=size=320x240:rate=25" + tone + "-t 2" + h264 +
                            "-c:a pcm_s24le -ac 2");
        make("upright.mov",
             "-f lavfi -i testsrc2=size=320x240:rate=30000/1001" + tone + "-t 2" + h264 + aac);
        ASSERT_TRUE(TurnQuarterClockwise(at + "/upright.mov", at + "/portrait.mov"));
        // 25p with pictures 100 to 124 missing: an average of 45/2.
        make("hole.mov",
             "-f lavfi -i testsrc2=size=320x240:rate=25" + tone +
                 "-t 10 -vf \"select='not(between(n,100,124))'\" -fps_mode passthrough" + h264 +
                 aac);
        // A phone's 29.97 on a 600 Hz clock with 4 pictures dropped.
        make("phone.mov", "-f lavfi -i testsrc2=size=320x240:rate=30000/1001" + tone +
                              "-t 12 -vf \"select='not(eq(n,60)+eq(n,130)+eq(n,200)+eq(n,290))'\" "
                              "-fps_mode passthrough -video_track_timescale 600" +
                              h264 + aac);
        // 59.94p whose timestamps sit on a 90 kHz clock: an average a few millionths off.
        make("grid.mov", "-f lavfi -i testsrc2=size=320x240:rate=60000/1001" + tone +
                             "-t 20 -video_track_timescale 90000" + h264 + aac);
        make("fifteen.mov",
             "-f lavfi -i testsrc2=size=320x240:rate=15" + tone + "-t 2" + h264 + aac);
        // x264's defaults: B pictures.
        make("bframes.mov", "-f lavfi -i testsrc2=size=320x240:rate=25" + tone +
                                "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p" + aac);
        make("surround.mov",
             "-f lavfi -i testsrc2=size=320x240:rate=25" + tone + "-t 2" + h264 + "-c:a aac -ac 6");
        make("silent.mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2" + h264);
        make("chroma422.mov", "-f lavfi -i testsrc2=size=320x240:rate=25" + tone +
                                  "-t 2 -c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv422p" +
                                  aac);
    });
}

std::string Probe(const std::string& arguments) {
    return kelix_test::CommandOutput("ffprobe -v error " + arguments);
}

// ffmpeg decodes every stream of the file without a word; the number of pictures it decodes.
int DecodedPictures(const std::string& file) {
    std::string errors;
    kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(file) + " -f null - 2>&1",
                           &errors);
    EXPECT_EQ(errors, "") << file;
    return static_cast<int>(kelix_test::Lines(kelix_test::CommandOutput(
                                                  "ffmpeg -v error -i " + kelix_test::Quote(file) +
                                                  " -map 0:v -f framemd5 - | grep -v '^#'"))
                                .size());
}

// GStreamer opens the file and finds its picture.
void GStreamerOpens(const std::string& file) {
    std::string out;
    const int status = kelix_test::RunCommand(
        "timeout 60 gst-discoverer-1.0 " + kelix_test::Quote(file), &out, true);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("video #"), std::string::npos) << out;
}

TEST(KelixjobUserMedia, RatesThatAreTableRatesByRoundingOrTimestampsAreTaken) {
    const std::string media = Media();
    const struct {
        const char* file;
        const char* average;  // as ffprobe gives it
        const char* taken;    // the job's report line
        const char* outputRate;
        // Pictures missing from the input: the MXF job passes pictures through and cannot fill
        // the edit units they leave empty, so it refuses them by their time once the rate is
        // taken (the picture-time tests judge that); the HLS-MP4 job keeps them at their times.
        bool gaps;
    } cases[] = {
        {"hole.mov", "45/2", "framerate: video 25", "25/1", true},
        {"phone.mov", "213600/7207", "framerate: video 29.97", "30000/1001", true},
        {"grid.mov", "107910000/1800299", "framerate: video 59.94", "60000/1001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kelix_test::TempFolder folder("kelix_user_rates");
        std::filesystem::copy_file(media + "/" + c.file, folder.Join("in.mov"));
        EXPECT_EQ(Probe("-select_streams v -show_entries stream=avg_frame_rate -of csv=p=0 " +
                        kelix_test::Quote(folder.Join("in.mov"))),
                  std::string(c.average) + "\n");
        const int pictures = DecodedPictures(folder.Join("in.mov"));
        for (const char* job : {"mxf-h264-aac.xml", "hls-fmp4.xml"}) {
            SCOPED_TRACE(job);
            std::string report;
            if (c.gaps && std::string(job) == "mxf-h264-aac.xml") {
                EXPECT_EQ(Kelixjob(JobFileFor(job, folder.Path()), &report), 1) << report;
                EXPECT_NE(report.find(c.taken), std::string::npos) << report;
                EXPECT_NE(report.find("result: 0xB00E0009 "), std::string::npos) << report;
                EXPECT_NE(report.find(": no picture at "), std::string::npos) << report;
                continue;
            }
            ASSERT_EQ(Kelixjob(JobFileFor(job, folder.Path()), &report), 0) << report;
            EXPECT_NE(report.find(c.taken), std::string::npos) << report;
            const std::string out = std::string(job) == "hls-fmp4.xml"
                                        ? folder.Join("hls/clip_video.mp4")
                                        : folder.Join("clip.mxf");
            // With pictures missing the HLS-MP4 output keeps each at its own time, so ffprobe
            // guesses its rate from uneven spacing: only an evenly spaced input's is judged.
            if (!c.gaps)
                EXPECT_EQ(Probe("-select_streams v -show_entries stream=r_frame_rate -of csv=p=0 " +
                                kelix_test::Quote(out)),
                          std::string(c.outputRate) + "\n");
            GStreamerOpens(out);
            // Every picture of the input is there (a hole may be filled, never emptied).
            EXPECT_GE(DecodedPictures(out), pictures);
        }
    }
}

TEST(KelixjobUserMedia, APortraitClipKeepsItsTurnInHlsAndTheMxfReportSaysItIsDropped) {
    const std::string media = Media();
    kelix_test::TempFolder folder("kelix_user_turn");
    const std::string in = folder.Join("in.mov");
    std::filesystem::copy_file(media + "/portrait.mov", in);
    const std::string rotation =
        "-select_streams v -show_entries stream_tags=rotate:stream_side_data=rotation -of "
        "default=nw=1 ";
    ASSERT_NE(Probe(rotation + kelix_test::Quote(in)).find("rotation=-90"), std::string::npos);

    std::string report;
    ASSERT_EQ(Kelixjob(JobFileFor("hls-fmp4.xml", folder.Path()), &report), 0) << report;
    const std::string video = folder.Join("hls/clip_video.mp4");
    const std::string turned = Probe(rotation + kelix_test::Quote(video));
    EXPECT_NE(turned.find("rotation=-90"), std::string::npos) << turned;
    // The picture is stored as it came; the matrix turns it when shown.
    EXPECT_EQ(Probe("-select_streams v -show_entries stream=width,height -of csv=p=0 " +
                    kelix_test::Quote(video))
                  .rfind("320,240", 0),
              0u);
    EXPECT_EQ(DecodedPictures(folder.Join("hls/clip.m3u8")), 60);
    std::string tags;
    kelix_test::RunCommand("timeout 60 gst-discoverer-1.0 -v " + kelix_test::Quote(video), &tags,
                           true);
    EXPECT_NE(tags.find("rotate-90"), std::string::npos) << tags;
    EXPECT_EQ(report.find("warning: the picture is shown turned"), std::string::npos) << report;

    ASSERT_EQ(Kelixjob(JobFileFor("mxf-h264-aac.xml", folder.Path()), &report), 0) << report;
    EXPECT_NE(report.find("warning: the picture is shown turned a quarter turn clockwise; the "
                          "mxf output does not carry the turn, so it plays unturned\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(DecodedPictures(folder.Join("clip.mxf")), 60);
    GStreamerOpens(folder.Join("clip.mxf"));
}

TEST(KelixjobUserMedia, AnInputTheOutputDoesNotTakeIsRefusedByNameBeforeAnythingIsWritten) {
    const std::string media = Media();
    const std::string badVideo =
        "result: 0xB018000B Remultiplexer: bad or unknown main video "
        "format: ";
    const std::string noCombination =
        "result: 0xB00E0015 Multiplexer: missing or unsupported video/audio combination: ";
    const std::string takesAacOnly = "the H264_AAC profile takes H.264 pictures with AAC sound";
    const std::string decodes =
        "the job decodes H.264 pictures of 4:2:0 chroma format and 8-bit "
        "samples only";
    const struct {
        const char* file;
        const char* job;
        std::string says;  // after the code's text and the file's path
    } cases[] = {
        {"pcm.mov", "mxf-h264-aac.xml",
         noCombination +
             "@: H.264 pictures with sound coded as PCM 24-bit little-endian: " + takesAacOnly},
        {"pcm.mov", "hls-fmp4.xml",
         "result: 0xB00E0007 Multiplexer: bad or unsupported audio format: @: sound coded as "
         "PCM 24-bit little-endian: the hls-fmp4 output takes AAC sound"},
        {"bframes.mov", "hls-fmp4.xml",
         badVideo + "@: H.264 pictures with B pictures (coded out of display order): the "
                    "hls-fmp4 output takes H.264 without B pictures (an mxf output takes them)"},
        {"surround.mov", "mxf-h264-aac.xml",
         "result: 0xB0180018 Remultiplexer: bad audio channel configuration: @: sound track 1 "
         "has 6 channels (5.1): each output takes 1 or 2 channels a track"},
        {"surround.mov", "hls-fmp4.xml",
         "result: 0xB0180018 Remultiplexer: bad audio channel configuration: @: sound track 1 "
         "has 6 channels (5.1): each output takes 1 or 2 channels a track"},
        {"silent.mov", "mxf-h264-aac.xml", noCombination + "@: no sound: " + takesAacOnly},
        {"chroma422.mov", "mxf-h264-aac.xml",
         badVideo + "@: H.264 pictures of 4:2:2 chroma format and 8-bit samples: " + decodes +
             "; an mxf output takes them undecoded with <h264processing>disabled</h264processing> "
             "in the job (docs/jobs/mxf-avcintra.xml)"},
        {"chroma422.mov", "hls-fmp4.xml",
         badVideo + "@: H.264 pictures of 4:2:2 chroma format and 8-bit samples: " + decodes},
        {"fifteen.mov", "mxf-h264-aac.xml",
         badVideo + "@: pictures at frame rate 15/1 (15.000 fps): the job takes 23.976, 24, 25, "
                    "29.97, 30, 50, 59.94 or 60 fps (or a rate within 1/5000 of one)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " through " + c.job);
        kelix_test::TempFolder folder("kelix_user_refused");
        const std::string in = folder.Join("in.mov");
        std::filesystem::copy_file(media + "/" + c.file, in);
        std::string says = c.says;
        says.replace(says.find('@'), 1, in);
        std::string report;
        EXPECT_EQ(Kelixjob(JobFileFor(c.job, folder.Path()), &report), 1) << report;
        EXPECT_NE(report.find(says + "\n"), std::string::npos) << report;
        // Nothing decoded, nothing written.
        EXPECT_EQ(report.find("status: frame"), std::string::npos) << report;
        EXPECT_FALSE(std::filesystem::exists(folder.Join("clip.mxf")));
        EXPECT_FALSE(std::filesystem::exists(folder.Join("hls/clip.m3u8")));
        EXPECT_FALSE(std::filesystem::exists(folder.Join("hls/clip_video.mp4")));
    }
    // The MXF job takes B pictures.
    kelix_test::TempFolder folder("kelix_user_bframes");
    std::filesystem::copy_file(media + "/bframes.mov", folder.Join("in.mov"));
    std::string report;
    ASSERT_EQ(Kelixjob(JobFileFor("mxf-h264-aac.xml", folder.Path()), &report), 0) << report;
    EXPECT_EQ(DecodedPictures(folder.Join("clip.mxf")), 50);
    GStreamerOpens(folder.Join("clip.mxf"));
}

}  // namespace
