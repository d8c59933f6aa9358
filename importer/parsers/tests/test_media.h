#pragma once

// Test media made by ffmpeg from lavfi sources, once per test process, in a
// temporary folder that is removed when the process ends. Files are made on
// first use, so a test pays only for what it reads.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace parsers_test {

// Runs a shell command and returns its standard output; throws when it fails.
inline std::string Run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadFileText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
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
        const std::string path = dir_ + "/" + name;
        Make(name, path);
        made_[name] = path;
        return path;
    }

    std::vector<uint8_t> Bytes(const std::string& name) { return ReadFile(Path(name)); }

    ~TestMedia() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    TestMedia() {
        std::string base = std::filesystem::temp_directory_path().string() + "/parsers-XXXXXX";
        if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
        dir_ = base;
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

    std::string dir_;
    std::map<std::string, std::string> made_;
};

}  // namespace parsers_test
