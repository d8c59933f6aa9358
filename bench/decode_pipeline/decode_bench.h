#pragma once
// What the two decode benchmarks (decode_pipeline, hls_import) share: options, timing
// of a command, medians, the machine's load average beside each figure, and a host
// frame of 1920x1080 BGRA rows stored bottom-up that the video adapter fills.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "importer/base/host_adapters.h"
#include "testing/support/test_support.h"

namespace decodebench {

using Clock = std::chrono::steady_clock;

// "--name=text" of the command line, or the default.
inline std::string TextOption(int argc, char** argv, const std::string& name,
                              const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    }
    return fallback;
}

// "--name=value" of the command line, or the default.
inline double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string text = TextOption(argc, argv, name, "");
    return text.empty() ? fallback : std::stod(text);
}

// "--codecs=FOLDER" loads the decoder libraries from another build (to compare
// two builds on the same machine state); by default those built beside the benchmark.
inline std::u16string CodecFolder(int argc, char** argv, const char16_t* built) {
    const std::string folder = TextOption(argc, argv, "codecs", "");
    return folder.empty() ? std::u16string(built) : std::u16string(folder.begin(), folder.end());
}

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool Run(const std::string& command) {
    if (kelix_test::RunCommand(command) == 0) return true;
    std::printf("failed: %s\n", command.c_str());
    return false;
}

// Processor time (user and system) of this process's threads, or of its
// finished child processes: what a run costs whatever else the machine does.
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double wall = -1;  // -1: the run failed
    double cpu = 0;
};

// The wall and processor time of a command.
inline Timing Timed(const std::string& command) {
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    if (!Run(command)) return {};
    return {SecondsSince(start), CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

// The wall and processor time of a run in this process; fails when run does.
template <class F>
inline Timing TimedHere(F run) {
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    if (!run()) return {};
    return {SecondsSince(start), CpuSeconds(RUSAGE_SELF) - cpu};
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// The medians of a series of timings.
inline Timing Median(const std::vector<Timing>& runs) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {Median(wall), Median(cpu)};
}

// The one-minute load average; the machine may be shared, so each figure is
// printed beside it.
inline double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

constexpr int kWidth = 1920, kHeight = 1080;

// A host frame: BGRA rows, the bottom row first, so its row bytes are negative.
struct Frame {
    std::string pixels = std::string(size_t(kWidth) * kHeight * 4, '\0');
};
inline const PRIM::PixelSuite kSuite = {
    [](void* f, int32_t, uint8_t** pixels) {
        auto* frame = static_cast<Frame*>(f);
        *pixels =
            reinterpret_cast<uint8_t*>(frame->pixels.data()) + size_t(kHeight - 1) * kWidth * 4;
    },
    [](void*, int32_t* rowBytes) { *rowBytes = -kWidth * 4; },
};

// Fetches pictures 0 .. count-1 through the adapter; the number that arrived.
inline int FetchPictures(PRIM::VideoAdapter& adapter, int count) {
    Frame frame;
    uint32_t result = 0;
    for (int i = 0; i < count; ++i) {
        adapter.FetchFrame(result, i, &frame, 10000);
        if (result != 0) {
            std::printf("picture %d did not arrive: %08X\n", i, result);
            return i;
        }
    }
    return count;
}

}  // namespace decodebench
