// The job files README.md gives for exporting one's own media (docs/jobs), run by kelixjob
// with the plug-in folders and alias README.md names, on an ffmpeg-made H.264 and AAC file:
// the HLS-MP4 presentation and the MXF file hold the input's pictures unchanged and its
// sound, as ffprobe and ffmpeg read them. Only the folder on the files' define line is
// changed, as README.md tells.
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/readme_jobs.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using readmejobs::JobFileFor;
using readmejobs::Kelixjob;

using namespace mudtest;

std::vector<std::string> PictureSums(const std::string& file) {
    std::vector<std::string> sums;
    for (const std::string& line : kelix_test::Lines(
             kelix_test::CommandOutput("ffmpeg -v error -i " + kelix_test::Quote(file) +
                                       " -map 0:v -f framemd5 - | grep -v '^#'")))
        sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

std::string Streams(const std::string& file) {
    return kelix_test::CommandOutput(
        "ffprobe -v error -count_packets -show_entries "
        "stream=codec_type,codec_name,width,height,nb_read_packets -of csv=p=0 " +
        kelix_test::Quote(file));
}

TEST(KelixjobDocsJobs, TheReadmesJobFilesExportOnesOwnMedia) {
    kelix_test::TempFolder folder("kelix_docs_jobs");
    const std::string in = folder.Join("in.mov");
    Shell(
        Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
               "sine=frequency=1000:sample_rate=48000 -t 4 -map 0:v -map 1:a -c:v libx264 -bf 0 "
               "-preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 " +
               kelix_test::Quote(in)));
    const std::vector<std::string> pictures = PictureSums(in);
    ASSERT_EQ(pictures.size(), 100u);
    std::string report;

    ASSERT_EQ(Kelixjob(JobFileFor("hls-fmp4.xml", folder.Path()), &report), 0) << report;
    EXPECT_NE(report.find("result: 0x00000000\n"), std::string::npos) << report;
    const std::string hls = folder.Join("hls");
    EXPECT_EQ(PictureSums(hls + "/clip.m3u8"), pictures);
    EXPECT_EQ(Streams(hls + "/clip_video.mp4"), "h264,video,640,360,100\n");
    const std::string sound = Streams(hls + "/clip_audio0.mp4");
    EXPECT_EQ(sound.rfind("aac,audio,", 0), 0u) << sound;
    for (const char* playlist : {"/clip.m3u8", "/clip_video.m3u8", "/clip_audio0.m3u8"})
        EXPECT_NE(kelix_test::ReadFile(hls + playlist).find("#EXT"), std::string::npos) << playlist;
    EXPECT_NE(kelix_test::ReadFile(hls + "/clip_video.m3u8").find("#EXT-X-ENDLIST"),
              std::string::npos);
    // Every playlist names the program that wrote it by its absolute path, as README says,
    // and --no-playlist-tags leaves those lines out.
    const std::string tag = std::string("#ZEL-APPLICATION-EXECUTABLE:") + KELIXJOB_PROGRAM + "\n";
    for (const char* playlist : {"/clip.m3u8", "/clip_video.m3u8", "/clip_audio0.m3u8"})
        EXPECT_NE(kelix_test::ReadFile(hls + playlist).find(tag), std::string::npos) << playlist;
    ASSERT_EQ(Kelixjob(JobFileFor("hls-fmp4.xml", folder.Path()), &report, " --no-playlist-tags"),
              0)
        << report;
    for (const char* playlist : {"/clip.m3u8", "/clip_video.m3u8", "/clip_audio0.m3u8"}) {
        const std::string text = kelix_test::ReadFile(hls + playlist);
        EXPECT_EQ(text.find("#ZEL-APPLICATION-"), std::string::npos) << playlist << "\n" << text;
        EXPECT_NE(text.find("#EXT"), std::string::npos) << playlist;
    }
    EXPECT_EQ(PictureSums(hls + "/clip.m3u8"), pictures);

    ASSERT_EQ(Kelixjob(JobFileFor("mxf-h264-aac.xml", folder.Path()), &report), 0) << report;
    const std::string mxf = folder.Join("clip.mxf");
    EXPECT_EQ(PictureSums(mxf), pictures);
    const std::string streams = Streams(mxf);
    EXPECT_NE(streams.find("h264,video,640,360,100\n"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,audio,"), std::string::npos) << streams;
    std::string errors;
    kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -f null - 2>&1",
                           &errors);
    EXPECT_EQ(errors, "");
}

}  // namespace
