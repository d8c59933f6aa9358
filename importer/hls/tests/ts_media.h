#pragma once
// Transport-stream presentations for the stream-manager tests, made by ffmpeg on first
// use under "hls_media" in the test's working folder (shared by the test processes of
// one build, made aside and moved in whole):
//   ts_bf2    10 s of 640x360p25 with two B-frames, 2 s segments; audio renditions at
//             48 kHz and 44.1 kHz stereo; master.m3u8 declares FRAME-RATE=25.000,
//             master_23976 / master_48 / master_none declare 23.976, 48 and none
//   ts_2997   8 s of 320x180 at 30000/1001 in 2.002 s segments without B-frames;
//             master.m3u8 declares FRAME-RATE=29.970, master_none none
//   ts_long   30 s of 160x90p25 in 6 s segments
//   ts_1080   two frames of 1920x1080 (coded 1920x1088)
//   ts_sar    two frames of 1440x1080 with a 4:3 sample aspect ratio
//   ts_two    one transport stream carrying 320x180 and 160x90 H.264 streams
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "importer/net/tests/hls_media.h"

namespace tstest {

// One variant of a master playlist naming `media`, declaring `rate` ("" for none).
inline std::string Master(const std::string& media, const std::string& rate,
                          const std::string& audio_group = "") {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
    if (!audio_group.empty()) text += audio_group;
    text += "#EXT-X-STREAM-INF:BANDWIDTH=1000000";
    if (!rate.empty()) text += ",FRAME-RATE=" + rate;
    if (!audio_group.empty()) text += ",AUDIO=\"aud\"";
    return text + "\n" + media + "\n";
}

inline void MakePresentation(const std::string& name, const std::string& dir) {
    const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    const std::string hls = " -f hls -hls_playlist_type vod -hls_time ";
    const std::string x264 = " -c:v libx264 -preset ultrafast -bf 2 -sc_threshold 0 ";
    auto write = [&](const std::string& file, const std::string& text) {
        kelix_test::WriteFile(dir + "/" + file, text);
    };
    if (name == "ts_bf2") {
        hlstest::Shell(ff +
                       "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10 "
                       "-f lavfi -i sine=frequency=440:duration=10:sample_rate=48000 "
                       "-map 0:v -map 1:a -map 1:a" +
                       x264 + "-g 50 -c:a aac -ac 2 -ar:a:1 44100" + hls +
                       "2 -var_stream_map 'v:0 a:0 a:1' stream_%v.m3u8");
        const std::string audio =
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a0\",DEFAULT=YES,URI=\"stream_1."
            "m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a1\",URI=\"stream_2.m3u8\"\n";
        write("master.m3u8", Master("stream_0.m3u8", "25.000", audio));
        write("master_23976.m3u8", Master("stream_0.m3u8", "23.976", audio));
        write("master_48.m3u8", Master("stream_0.m3u8", "48.000", audio));
        write("master_none.m3u8", Master("stream_0.m3u8", "", audio));
    } else if (name == "ts_2997") {
        // Without B-frames, so the first two timestamps are one frame apart.
        hlstest::Shell(ff + "-f lavfi -i testsrc2=size=320x180:rate=30000/1001:duration=8" + x264 +
                       "-bf 0 -g 60 -keyint_min 60" + hls + "2 index.m3u8");
        write("master.m3u8", Master("index.m3u8", "29.970"));
        write("master_none.m3u8", Master("index.m3u8", ""));
    } else if (name == "ts_long") {
        hlstest::Shell(ff + "-f lavfi -i testsrc2=size=160x90:rate=25:duration=30" + x264 +
                       "-g 150 -keyint_min 150" + hls + "6 index.m3u8");
        write("master.m3u8", Master("index.m3u8", "25.000"));
    } else if (name == "ts_1080" || name == "ts_sar") {
        const std::string size = name == "ts_1080" ? "1920x1080" : "1440x1080 -vf setsar=4/3";
        hlstest::Shell(ff + "-f lavfi -i testsrc2=rate=25:duration=0.08:size=" + size + x264 + hls +
                       "2 index.m3u8");
        write("master.m3u8", Master("index.m3u8", "25.000"));
    } else if (name == "ts_muxed") {
        // ffmpeg's ordinary playlist: the sound muxed into the segments, which are cut
        // where the pictures allow, not where a sound frame begins.
        hlstest::Shell(ff +
                       "-f lavfi -i testsrc2=size=320x180:rate=25:duration=10 "
                       "-f lavfi -i sine=frequency=440:duration=10:sample_rate=48000" +
                       x264 + "-g 50 -c:a aac -ac 2" + hls + "2 index.m3u8");
    } else if (name == "ts_split") {
        // Segments cut by time inside 37-picture GOPs: their EXTINF durations are not
        // their pictures' (the first says 2.12 s for 50 pictures).
        hlstest::Shell(ff + "-f lavfi -i testsrc2=size=320x180:rate=25:duration=10" + x264 +
                       "-g 37 -keyint_min 37" + hls + "2 -hls_flags split_by_time index.m3u8");
    } else if (name == "ts_two") {
        hlstest::Shell(ff +
                       "-f lavfi -i testsrc2=size=320x180:rate=25:duration=4 "
                       "-f lavfi -i testsrc=size=160x90:rate=25:duration=4 -map 0:v -map 1:v" +
                       x264 + "-g 50" + hls + "2 index.m3u8");
        write("master.m3u8", Master("index.m3u8", "25.000"));
    } else {
        throw std::runtime_error("no recipe for " + name);
    }
}

// The folder of a presentation, made on first use.
inline std::string FolderOf(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string dir = fs::absolute("hls_media/" + name).string();
    if (fs::exists(dir)) return dir;
    const std::string part = dir + ".making" + std::to_string(std::random_device()() & 0xFFFFFF);
    fs::create_directories(part);
    MakePresentation(name, part);
    std::error_code taken;  // another process may have won
    fs::rename(part, dir, taken);
    if (taken) fs::remove_all(part, taken);
    if (!fs::exists(dir)) throw std::runtime_error("cannot keep " + dir);
    return dir;
}

// ffprobe's packets of one stream of a local playlist, in decode order: "size" or
// another packet field, one value a line.
inline std::vector<std::string> ProbePackets(const std::string& playlist, const std::string& stream,
                                             const std::string& field = "size") {
    const std::string out =
        hlstest::Shell("ffprobe -v error -select_streams " + stream +
                       " -show_entries packet=" + field + " -of csv=p=0 '" + playlist + "'");
    std::vector<std::string> values;
    std::string line;
    // Packets with side data end in an empty column.
    for (char c : out) {
        if (c == '\n') {
            while (!line.empty() && line.back() == ',') line.pop_back();
            if (!line.empty()) values.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) values.push_back(line);
    return values;
}

// ffprobe's stream entries (comma-separated) of one stream of a local playlist.
inline std::string ProbeStream(const std::string& playlist, const std::string& stream,
                               const std::string& entries) {
    std::string out = hlstest::Shell("ffprobe -v error -select_streams " + stream +
                                     " -count_packets -show_entries stream=" + entries +
                                     " -of csv=p=0 '" + playlist + "'");
    // A playlist lists its streams once more under its program: the first line counts.
    return out.substr(0, out.find_first_of("\r\n"));
}

}  // namespace tstest
