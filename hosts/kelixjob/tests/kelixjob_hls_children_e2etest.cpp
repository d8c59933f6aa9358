// kelixjob with an "hls" output and a transport-stream multiplexer (45) at
// hand: the test plug-ins' dump multiplexer serves 45 and records every call
// it gets, the installed braidfrag serves the fragmented-MP4 child (36), and
// what that child wrote is read back with ffprobe and ffmpeg. Both children
// must have been given the whole job.
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

// The lines of a command's output, or only their last comma-separated field.
std::vector<std::string> Lines(const std::string& command, bool lastField = false) {
    std::vector<std::string> lines;
    std::istringstream in(kelix_test::CommandOutput(command));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        lines.push_back(lastField ? line.substr(line.rfind(',') + 1) : line);
    }
    return lines;
}

struct Packet {
    long long pts = 0;
    std::string md5;
};

// The sound packets of a file with their times and the MD5 of their bytes.
std::vector<Packet> SoundPackets(const std::string& file) {
    std::vector<Packet> packets;
    for (const std::string& line :
         Lines("ffprobe -v error -select_streams a -show_entries packet=pts,data_hash "
               "-show_data_hash MD5 -of flat " +
               kelix_test::Quote(file))) {
        const std::size_t equals = line.find('=');
        if (line.compare(equals - 4, 4, ".pts") == 0) {
            packets.push_back({std::stoll(line.substr(equals + 1)), ""});
        } else if (!packets.empty()) {
            packets.back().md5 = line.substr(equals + 1);
        }
    }
    return packets;
}

class KelixjobHlsChildren : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_kelixjob_hls_children");
        // H.264 without B pictures: the test reader hands samples over in coded
        // order stamped with their presentation times, which the fragmented-MP4
        // writer takes as decode times and so needs in increasing order.
        media = SharedMedia("kelixjob_hls_children", [](const std::string& at) {
            Shell(
                Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                       "sine=frequency=1000:sample_rate=48000 -t 6 -map 0:v -map 1:a -c:v libx264 "
                       "-bf 0 -g 25 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 "
                       "-timecode 10:00:00:00 " +
                       kelix_test::Quote(at + "/in.mov")));
        });
    }
    static void TearDownTestSuite() { delete folder; }

    static kelix_test::TempFolder* folder;
    static std::string media;
};

kelix_test::TempFolder* KelixjobHlsChildren::folder = nullptr;
std::string KelixjobHlsChildren::media;

TEST_F(KelixjobHlsChildren, BothChildrenGetTheWholeJob) {
    const std::string in = media + "/in.mov";
    const std::string out = folder->Join("out");
    const std::string record = folder->Join("ts_child.jsonl");
    const std::string job = folder->Join("job.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", in) + Output("hls", "file://" + out + "/clip.m3u8"))));
    // The test plug-ins first (reader, decoder, the timecode encoder 53 and
    // the dump multiplexer as 45), then the installed modules.
    std::string report;
    ASSERT_EQ(kelix_test::RunCommand(kelixjob_test::CommandWithTestPlugins("53,45", record, job),
                                     &report),
              0)
        << report;
    EXPECT_NE(report.find("summary: 150 frames in "), std::string::npos) << report;
    EXPECT_NE(report.find("result: 0x00000000\n"), std::string::npos) << report;

    // The input's sound packets: the first starts before 0 (the encoder's
    // priming), which the fragmented-MP4 writer keeps at its time and its
    // edit list skips.
    const std::vector<Packet> sound = SoundPackets(in);
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound.front().pts, -1024);
    auto timesAndSums = [](const std::vector<Packet>& packets) {
        std::vector<std::string> listed;
        for (const Packet& packet : packets)
            listed.push_back(std::to_string(packet.pts) + " " + packet.md5);
        return listed;
    };

    // The transport-stream child: every call of the job, in the record.
    std::map<std::string, int> calls;
    std::string initialise;
    const std::regex field("\"call\":\"(\\w+)\"(,\"type\":(\\d))?");
    std::istringstream lines(kelix_test::ReadFile(record));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, field)) continue;
        ++calls[m[1].str() + (m[3].matched ? " " + m[3].str() : "")];
        if (m[1] == "Initialise") initialise = line;
        if (m[1] == "End" || m[1] == "Begin") {
            EXPECT_NE(line.find("\"result\":0"), std::string::npos) << line;
        }
    }
    const std::map<std::string, int> expected{{"Initialise", 1},
                                              {"Begin", 1},
                                              {"OnRawSample 1", 150},
                                              {"OnSideData 1", 150},
                                              {"OnSample 1", 150},
                                              {"OnSample 2", static_cast<int>(sound.size())},
                                              {"OnSample 3", 150},
                                              {"OnSample 4", 150},
                                              {"OnEndOfStream 1", 1},
                                              {"OnEndOfStream 2", 1},
                                              {"OnEndOfStream 3", 1},
                                              {"OnEndOfStream 4", 1},
                                              {"End", 1},
                                              {"Reset", 1}};
    EXPECT_EQ(calls, expected);
    // H.264 (16) and AAC (13) went to it; its own output is the "ts" folder.
    EXPECT_NE(initialise.find("\"video\":[{\"coded\":16"), std::string::npos) << initialise;
    EXPECT_NE(initialise.find("\"audio\":[{\"coded\":13"), std::string::npos) << initialise;
    EXPECT_GT(kelix_test::ReadFile(out + "/ts/clip.m3u8").size(), 0u);

    // The fragmented-MP4 child: the same pictures and sound packets as the
    // input, thumbnails from the raw pictures, the timecode from the
    // timecode samples, and playlists closed by End.
    const std::string video = kelix_test::Quote(out + "/clip_video.mp4");
    auto frames = [](const std::string& file) {
        return Lines("ffmpeg -v error -i " + file + " -map 0:v -f framemd5 - | grep -v '^#'", true);
    };
    const std::vector<std::string> written = frames(video);
    EXPECT_EQ(written.size(), 150u);
    EXPECT_EQ(written, frames(kelix_test::Quote(in)));
    EXPECT_EQ(timesAndSums(SoundPackets(out + "/clip_audio0.mp4")), timesAndSums(sound));

    EXPECT_EQ(kelix_test::CommandOutput("ffprobe -v error -show_entries stream=codec_name -of "
                                        "csv=p=0 " +
                                        kelix_test::Quote(out + "/clip_thumbnail_0.jpg")),
              "mjpeg\n");
    EXPECT_NE(kelix_test::ReadFile(out + "/clip_thumbnail.vtt").find("clip_thumbnail_0.jpg#xywh="),
              std::string::npos);
    const std::string metadata = out + "/clip_metadata_complete.xml";
    EXPECT_EQ(kelix_test::RunCommand("xmllint --noout " + kelix_test::Quote(metadata)), 0);
    EXPECT_NE(kelix_test::ReadFile(metadata).find("timecodestart=\"10:00:00:00\""),
              std::string::npos);
    for (const char* playlist : {"/clip_video.m3u8", "/clip_audio0.m3u8"})
        EXPECT_NE(kelix_test::ReadFile(out + playlist).find("#EXT-X-ENDLIST"), std::string::npos)
            << playlist;
}

}  // namespace
