// kelixjob on ffmpeg-made inputs cut short with a truncation: mid-file, and in their last
// kilobytes. Each job fails naming the input and the frames it read, and neither of its
// outputs claims a finish (no MXF footer or random index pack, no playlist end line, no
// complete record). The same inputs uncut end with status 0, and each output holds as many
// pictures as ffprobe counts in the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "testing/support/completion_claims.h"
#include "testing/support/test_support.h"

namespace {

using namespace mudtest;

// ffprobe's count of the first video stream's packets (a playlist lists its stream once
// per program too).
std::string PictureCount(const std::string& file) {
    const std::string lines = kelix_test::CommandOutput(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 " +
        kelix_test::Quote(file));
    const std::size_t begin = lines.find_first_of("0123456789");
    if (begin == std::string::npos) return lines;
    return lines.substr(begin, lines.find_first_not_of("0123456789", begin) - begin);
}

TEST(KelixjobCutInputs, ACutInputFailsByNameAndLeavesNoFinishedOutput) {
    // Two seconds at 25 frames a second: 50 pictures, whose count each file declares (the
    // movie's sample table, the MXF track's duration).
    const std::string media = SharedMedia("kelixjob_cut_inputs", [](const std::string& at) {
        const std::string source =
            "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
            "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -g 25 -pix_fmt yuv420p -ac 2 ";
        Shell(Ffmpeg(source + "-c:a aac -movflags +faststart " +
                     kelix_test::Quote(at + "/whole.mov")));
        Shell(Ffmpeg(source + "-c:a pcm_s24le " + kelix_test::Quote(at + "/whole.mxf")));
    });
    kelix_test::TempFolder folder("kelix_kelixjob_cut");
    struct Input {
        const char* name;
        const char* type;
        const char* profile;
        const char* declared;  // what the failure says of the pictures the file declares
        bool hls;              // also into HLS (fragmented MP4 takes no PCM sound)
    };
    const std::vector<Input> inputs = {
        {"whole.mov", "mov", "H264_AAC", " of the 50 frames it declares", true},
        {"whole.mxf", "mxf", "RP2027_PCM_VBE", " frames", false},
    };
    struct Cut {
        const char* name;
        std::uintmax_t (*size)(std::uintmax_t whole);
        bool uncut;
    };
    const std::vector<Cut> cuts = {
        {"uncut", [](std::uintmax_t whole) { return whole; }, true},
        {"mid-file", [](std::uintmax_t whole) { return whole / 2; }, false},
        {"2 KB short", [](std::uintmax_t whole) { return whole - 2000; }, false},
        {"8 KB short", [](std::uintmax_t whole) { return whole - 8000; }, false},
    };
    for (const Input& input : inputs) {
        const std::string whole = media + "/" + input.name;
        ASSERT_EQ(PictureCount(whole), "50");
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(input.name) + ", " + cut.name);
            const std::string in = folder.Join("in");
            std::filesystem::remove(in);
            std::filesystem::copy_file(whole, in);
            std::filesystem::resize_file(in, cut.size(std::filesystem::file_size(whole)));
            const std::string outputs = folder.Join("out");
            std::filesystem::remove_all(outputs);
            const std::string mxf = outputs + "/clip.mxf";
            const std::string hls = outputs + "/hls/clip.m3u8";
            const std::string job = folder.Join("job.xml");
            ASSERT_TRUE(kelix_test::WriteFile(
                job, JobText(mudtest::Input(input.type, in) +
                             (input.hls ? Output("hls-fmp4", "file://" + hls) : "") +
                             Output("mxf", "file://" + mxf) + "<muxprofile>" + input.profile +
                             "</muxprofile>")));
            std::string report;
            const int status =
                kelix_test::RunCommand("timeout 300 env " + kelixjob_test::CommandWithTestPlugins(
                                                                "", folder.Join("none.json"), job),
                                       &report, true);
            if (cut.uncut) {
                EXPECT_EQ(status, 0) << report;
                EXPECT_NE(report.find("result: 0x00000000\n"), std::string::npos) << report;
                EXPECT_EQ(PictureCount(mxf), "50");
                const std::string claims = kelix_test::CompletionClaims(outputs);
                EXPECT_NE(claims.find("MXF footer partition"), std::string::npos) << claims;
                if (input.hls) {
                    EXPECT_EQ(PictureCount(outputs + "/hls/clip_video.m3u8"), "50");
                    for (const char* claim : {"#EXT-X-ENDLIST", "state=\"complete\""})
                        EXPECT_NE(claims.find(claim), std::string::npos) << claim << "\n" << claims;
                }
                continue;
            }
            EXPECT_EQ(status, 1) << report;
            const std::string says =
                "result: 0xB0010009 Socket: unexpected end of file in recv: " + in +
                ": cut short after ";
            const std::size_t at = report.find(says);
            ASSERT_NE(at, std::string::npos) << report;
            const std::string rest = report.substr(at + says.size());
            EXPECT_NE(rest.find(std::string(input.declared) + "\n"), std::string::npos) << rest;
            EXPECT_EQ(kelix_test::CompletionClaims(outputs), "");
        }
    }
}

}  // namespace
