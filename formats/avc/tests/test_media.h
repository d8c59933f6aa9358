#pragma once

// Test media made by ffmpeg from lavfi sources, once per test process, in a
// temporary folder that is removed when the process ends. Files are made on
// first use, so a test pays only for what it reads.
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace parsers_test {

// Runs a shell command and returns its standard output; throws when it fails.
inline std::string Run(const std::string& command) {
    std::string out;
    if (kelix_test::RunCommand(command, &out) != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

inline std::string ReadFileText(const std::string& path) {
    bool opened = false;
    std::string text = kelix_test::ReadFile(path, &opened);
    if (!opened) throw std::runtime_error("cannot read " + path);
    return text;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    const std::string text = ReadFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

class TestMedia {
public:
    static TestMedia& Get() {
        static TestMedia media;
        return media;
    }

    // Path of a named test file, made on first use:
    //   av.ts      H.264 (B-frames) and AAC in MPEG-TS, 188-byte packets
    //   av.m2ts    the same streams with 192-byte packets
    //   v.h264     the video of av.ts as an Annex B stream
    //   a.aac      the audio of av.ts as ADTS
    //   rich.h264  4:2:2, interlaced, cropped, HRD, pic_struct, SAR and colour description
    //   hi444.h264 High 4:4:4 Predictive, 10 bits, no B-frames
    //   X.trace    ffmpeg's trace of the headers of X.h264
    std::string Path(const std::string& name) {
        auto it = made_.find(name);
        if (it != made_.end()) return it->second;
        const std::string path = folder_.Join(name);
        Make(name, path);
        made_[name] = path;
        return path;
    }

    std::vector<uint8_t> Bytes(const std::string& name) { return ReadFile(Path(name)); }

private:
    TestMedia() : folder_("parsers") {
        if (folder_.Path().empty()) throw std::runtime_error("cannot make a temp folder");
    }

    void Make(const std::string& name, const std::string& path) {
        const std::string ff = "ffmpeg -nostdin -hide_banner -v error -y ";
        const std::string out = " '" + path + "'";
        if (name == "av.ts") {
            Run(ff +
                "-f lavfi -i testsrc2=size=160x96:rate=25 "
                "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -map 0:v -map 1:a "
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 -g 25 "
                "-c:a aac -b:a 64k -f mpegts" +
                out);
        } else if (name == "av.m2ts") {
            Run(ff + "-i '" + Path("av.ts") + "' -map 0 -c copy -mpegts_m2ts_mode 1 -f mpegts" +
                out);
        } else if (name == "v.h264") {
            Run(ff + "-i '" + Path("av.ts") + "' -map 0:v -c copy -f h264" + out);
        } else if (name == "a.aac") {
            Run(ff + "-i '" + Path("av.ts") + "' -map 0:a -c copy -f adts" + out);
        } else if (name == "rich.h264") {
            Run(ff +
                "-f lavfi -i testsrc2=size=100x90:rate=30000/1001 -t 0.5 -vf setsar=7/5 "
                "-c:v libx264 -profile:v high422 -pix_fmt yuv422p -bf 3 -x264-params "
                "nal-hrd=vbr:vbv-maxrate=500:vbv-bufsize=1000:pic-struct=1:colorprim=bt709:"
                "transfer=bt709:colormatrix=bt709:interlaced=1:chromaloc=2:overscan=show:"
                "videoformat=pal:fullrange=on -f h264" +
                out);
        } else if (name == "hi444.h264") {
            Run(ff +
                "-f lavfi -i testsrc2=size=64x48:rate=24 -t 0.5 -c:v libx264 "
                "-pix_fmt yuv444p10le -bf 0 -x264-params cqm=jvt -f h264" +
                out);
        } else if (name.size() > 6 && name.compare(name.size() - 6, 6, ".trace") == 0) {
            const std::string source = Path(name.substr(0, name.size() - 6) + ".h264");
            Run("ffmpeg -nostdin -hide_banner -nostats -v verbose -i '" + source +
                "' -c copy -bsf:v trace_headers -f null - 2>" + out);
        } else {
            throw std::runtime_error("no recipe for " + name);
        }
    }

    kelix_test::TempFolder folder_;
    std::map<std::string, std::string> made_;
};

}  // namespace parsers_test
