#pragma once
// HLS presentations made by ffmpeg on first use and kept in "hls_media" under the test's
// working folder (the build tree), so the test processes of one build share them:
//   ts         10 s of 640x360p25 video and two stereo AAC renditions, 2 s segments,
//              a master playlist; the variant gains FRAME-RATE=25.000 and an
//              EXT-X-MEDIA of group "matte" naming a grey rendition (matte.m3u8)
//   fmp4       the same as fragmented MP4 (an EXT-X-MAP per rendition)
//   single     the same in one file per rendition (byte ranges)
//   round      the same with whole-second EXTINF durations
//   long       60 s of small video in 6 s segments, transport stream
//   long_fmp4  the same as fragmented MP4
//   matte      4 s of 320x180p25 video in 2 s segments, no audio, and an alpha matte:
//              the same clip through -vf format=gray, segmented alike (matte.m3u8)
//   matte_fmp4 the same as fragmented MP4
// The "ts" presentation's matte is white (opaque), so its pictures read as ffmpeg's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace hlstest {

inline std::string Shell(const std::string& command) {
    std::string out;
    if (kelix_test::RunCommand(command, &out) != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

inline std::string FileText(const std::string& path) {
    bool opened = false;
    std::string text = kelix_test::ReadFile(path, &opened);
    if (!opened) throw std::runtime_error("cannot read " + path);
    return text;
}

// The playlist's media segment file names, in order.
inline std::vector<std::string> Segments(const std::string& playlist) {
    std::vector<std::string> names;
    std::istringstream lines(FileText(playlist));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') names.push_back(line);
    return names;
}

// The transport-stream segment grown to `bytes` (a whole number of packets below it) by
// null packets (PID 0x1FFF), which every reader passes over.
inline void PadWithNullPackets(const std::string& path, std::uintmax_t bytes) {
    std::string packet(188, '\xFF');
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = '\xFF';
    packet[3] = 0x10;
    std::string block;
    for (int i = 0; i < 4096; ++i) block += packet;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::uintmax_t size = std::filesystem::file_size(path);
    while (size + block.size() <= bytes) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        size += block.size();
    }
    while (size + packet.size() <= bytes) {
        out.write(packet.data(), static_cast<std::streamsize>(packet.size()));
        size += packet.size();
    }
}

// ffmpeg writes no FRAME-RATE into a master playlist; the layout the source reads has one.
// Adds it to `dir`/master.m3u8 and returns the playlist's new text.
inline std::string DeclareRate(const std::string& dir) {
    const std::string path = dir + "/master.m3u8";
    const std::string text = std::regex_replace(FileText(path), std::regex("(RESOLUTION=[0-9x]+)"),
                                                "$1,FRAME-RATE=25.000");
    kelix_test::WriteFile(path, text);
    return text;
}

class HlsMedia {
public:
    static HlsMedia& Get() {
        static HlsMedia media;
        return media;
    }

    // The folder of a presentation, made on first use.
    std::string Folder(const std::string& name) {
        return Folder(name, [this, name](const std::string& dir) { Make(name, dir); });
    }
    // The same for a presentation that `make` writes into the folder it is given.
    std::string Folder(const std::string& name,
                       const std::function<void(const std::string&)>& make) {
        if (auto it = made_.find(name); it != made_.end()) return it->second;
        namespace fs = std::filesystem;
        // The recipes' version is part of the path: older media is never reused.
        const std::string dir = fs::absolute("hls_media/v2/" + name).string();
        if (!fs::exists(dir)) {
            // Made aside and moved in whole, so a parallel test process sees all or nothing.
            const std::string part =
                dir + ".making" + std::to_string(std::random_device()() & 0xFFFFFF);
            fs::create_directories(part);
            make(part);
            // A recipe that failed an assertion returned early: its half-made folder must
            // not stand for the presentation in later runs.
            if (::testing::Test::HasFatalFailure()) {
                std::error_code ignored;
                fs::remove_all(part, ignored);
                throw std::runtime_error("the recipe for " + name + " failed");
            }
            std::error_code taken;  // another process may have won
            fs::rename(part, dir, taken);
            if (taken) fs::remove_all(part, taken);
            if (!fs::exists(dir)) throw std::runtime_error("cannot keep " + dir);
        }
        made_[name] = dir;
        return dir;
    }
    // The names of every playlist of the presentation.
    std::vector<std::string> Playlists(const std::string& name) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder(name))) {
            if (entry.path().extension() == ".m3u8") names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    HlsMedia() = default;

    void Make(const std::string& name, const std::string& dir) {
        const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
        const std::string hls = " -f hls -hls_playlist_type vod -hls_time ";
        const std::string av =
            "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10 "
            "-f lavfi -i sine=frequency=440:duration=10:sample_rate=48000 "
            "-map 0:v -map 1:a -map 1:a -c:v libx264 -preset ultrafast -g 50 -c:a aac -ac 2 " +
            hls +
            "2 -master_pl_name master.m3u8 "
            "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes a:1,agroup:aud' ";
        const std::string small =
            "-f lavfi -i testsrc2=size=160x90:rate=25:duration=60 -c:v libx264 -preset ultrafast "
            "-g 150 -keyint_min 150 -sc_threshold 0" +
            hls + "6 ";
        if (name == "ts") {
            Shell(ff + av + "stream_%v.m3u8");
            Shell(ff +
                  "-f lavfi -i color=white:size=640x360:rate=25:duration=10 -vf format=gray "
                  "-c:v libx264 -preset ultrafast -g 50" +
                  hls + "2 -hls_segment_filename 'matte_%d.ts' matte.m3u8");
            AddMatteAndFrameRate(dir + "/master.m3u8");
        } else if (name == "matte" || name == "matte_fmp4") {
            MakeMattePresentation(dir, name == "matte_fmp4");
        } else if (name == "fmp4") {
            Shell(ff + av + "-hls_segment_type fmp4 stream_%v.m3u8");
            AddMatteAndFrameRate(dir + "/master.m3u8", false);
        } else if (name == "single") {
            Shell(ff + av + "-hls_flags single_file stream_%v.m3u8");
            AddMatteAndFrameRate(dir + "/master.m3u8", false);
        } else if (name == "round") {
            Shell(ff + av + "-hls_flags round_durations stream_%v.m3u8");
            AddMatteAndFrameRate(dir + "/master.m3u8", false);
        } else if (name == "long") {
            Shell(ff + small + "long.m3u8");
        } else if (name == "long_fmp4") {
            Shell(ff + small + "-hls_segment_type fmp4 long.m3u8");
        } else {
            throw std::runtime_error("no recipe for " + name);
        }
    }

public:
    // A presentation whose master playlist has a group "matte": 100 pictures of
    // testsrc2 at 320x180 (stream.m3u8) and the same clip through -vf format=gray
    // (matte.m3u8), 2 s segments, fragmented MP4 when asked.
    static void MakeMattePresentation(const std::string& dir, bool fmp4) {
        const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
        const std::string clip =
            "-f lavfi -i testsrc2=size=320x180:rate=25:duration=4 -c:v libx264 -preset ultrafast "
            "-g 50 -keyint_min 50 -sc_threshold 0 -f hls -hls_playlist_type vod -hls_time 2 " +
            std::string(fmp4 ? "-hls_segment_type fmp4 " : "");
        Shell(ff + clip + "-hls_fmp4_init_filename stream_init.mp4 stream.m3u8");
        Shell(ff + clip + "-vf format=gray -hls_fmp4_init_filename matte_init.mp4 " +
              "-hls_segment_filename 'matte_%d." + (fmp4 ? "m4s" : "ts") + "' matte.m3u8");
        kelix_test::WriteFile(dir + "/master.m3u8",
                              "#EXTM3U\n#EXT-X-VERSION:7\n"
                              "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"Alpha\","
                              "URI=\"matte.m3u8\"\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180,"
                              "FRAME-RATE=25.000\nstream.m3u8\n");
    }

private:
    // ffmpeg writes no frame rate; the matte rendition is the presentation's own.
    static void AddMatteAndFrameRate(const std::string& path, bool matte = true) {
        std::string text = FileText(path);
        text = std::regex_replace(text, std::regex("RESOLUTION=640x360,"),
                                  "RESOLUTION=640x360,FRAME-RATE=25.000,");
        if (matte) {
            const auto at = text.find("#EXT-X-STREAM-INF");
            text.insert(at,
                        "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"Alpha\","
                        "URI=\"matte.m3u8\"\n");
        }
        kelix_test::WriteFile(path, text);
    }

    std::map<std::string, std::string> made_;
};

}  // namespace hlstest
