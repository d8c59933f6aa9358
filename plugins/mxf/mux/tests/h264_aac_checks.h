#pragma once

// What independent readers must find in an "H264_AAC" file of 250 pictures
// at 25/1 with two AAC tracks and timecode 01:00:00:00.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plugins/mxf/mux/tests/reader_checks.h"
#include "testing/support/test_support.h"

namespace muxtest {

inline std::string Shell(const std::string& command) {
    return kelix_test::CommandOutput(command + " 2>&1");
}

// The md5 column of ffmpeg's framemd5 lines of the video packets.
inline std::vector<std::string> PacketHashes(const std::string& input) {
    const std::string out =
        Shell("ffmpeg -v error -i " + kelix_test::Quote(input) + " -map 0:v -c copy -f framemd5 -");
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        hashes.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return hashes;
}

inline void ExpectContains(const std::string& text, const std::vector<std::string>& wanted) {
    for (const std::string& w : wanted)
        EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
}

// ffprobe's view of the file, a clean decode, and the video packets equal to
// the input elementary stream's access units.
inline void ExpectH264AacFile(const std::string& path, const std::string& inputH264) {
    const std::string probe = Shell(
        "ffprobe -v error -show_entries format_tags:stream=codec_name,sample_rate,r_frame_rate "
        "-count_packets -show_entries stream=nb_read_packets -of default " +
        kelix_test::Quote(path));
    ExpectContains(
        probe, {"TAG:operational_pattern_ul=060e2b34.04010101.0d010201.01010900",
                "TAG:company_name=ZEL Limited", "TAG:product_name=ZEL MXF Multiplexer",
                "TAG:product_version=2.0.4", "TAG:timecode=01:00:00:00", "codec_name=h264",
                "r_frame_rate=25/1", "nb_read_packets=250", "codec_name=aac", "sample_rate=48000"});
    EXPECT_EQ(Shell("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv " +
                    kelix_test::Quote(path)),
              "stream,aac\nstream,aac\n");
    EXPECT_EQ(Shell("ffmpeg -v error -i " + kelix_test::Quote(path) + " -f null -"), "");
    // The index partition at the cut says BodySID 0 as its random index
    // entry does, and ffmpeg keeps its place in every edit unit.
    EXPECT_EQ(PartitionSidFaults(FileBytes(path)), "");
    EXPECT_EQ(Shell("ffmpeg -v warning -i " + kelix_test::Quote(path) +
                    " -map 0:v -f null - 2>&1 | "
                    "grep 'sync lost'"),
              "");
    const std::vector<std::string> written = PacketHashes(path);
    EXPECT_EQ(written.size(), 250u);
    EXPECT_EQ(written, PacketHashes(inputH264));
}

}  // namespace muxtest
