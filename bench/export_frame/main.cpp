// export_frame: what the exporter does itself for every 1080p frame with
// alpha (BGRA to planar 4:2:0 with an alpha plane, the three grids and their
// statistics, the frame's metadata packet) against
//   ffmpeg -f rawvideo -pix_fmt bgra -s 1920x1080 -i in.bgra -pix_fmt yuva420p -f null -
// on the same frames (the export host's test pictures). Prints both times per
// frame and their ratio (ours / ffmpeg's; 1 or less is the aim).
//   export_frame [--frames=200] [--runs=3] [--threads=0]
// --threads is given to ffmpeg (0: its default); the exporter's work runs on
// one thread, as in the export loop. Built with everything else, run by hand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exporter/export_state.h"
#include "framework/media/zel_metadata.h"
#include "platform/hostsdk/export_host.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atof(argv[i] + prefix.size());
    return fallback;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The exporter's work on every frame; the seconds it took, or -1.
double ExporterRun(const std::vector<std::vector<std::uint8_t>>& frames) {
    EXPORTER::ExportState x;
    x.timecode = TK::Timecode::Create();
    x.timecode.SetRate(25, false);
    EXPORTER::SetGeometry(x, kWidth, kHeight);
    if (!EXPORTER::SetUpAlphaConversion(x) || !EXPORTER::SetUpStatistics(x)) return -1;
    std::uint64_t check = 0;
    const double begin = Now();
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (x.layout.RunPictureKernel(frames[f].data(), frames[f].size()) < 0) return -1;
        METADATASAMPLE metadata;
        EXPORTER::BuildMetadata(x, static_cast<std::uint32_t>(f), metadata);
        x.timecode.Increment();
        check += x.frame[f % x.frame.size()];
    }
    const double seconds = Now() - begin;
    if (check == 0xFFFFFFFFFFFFull) std::printf(" ");  // keeps the work observable
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = static_cast<int>(Option(argc, argv, "frames", 200));
    const int runs = static_cast<int>(Option(argc, argv, "runs", 3));
    const int threads = static_cast<int>(Option(argc, argv, "threads", 0));
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("export_frame_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(folder);
    const std::string input = folder + "/in.bgra";

    std::vector<std::vector<std::uint8_t>> frames;
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        for (int i = 0; i < count; ++i) {
            hostsdk::HostPicture p;
            hostsdk::RenderTestPicture(i, hostsdk::kPixelFormatBgra, kWidth, kHeight, &p);
            std::fwrite(p.bytes.data(), 1, p.bytes.size(), f);
            frames.push_back(std::move(p.bytes));
        }
        std::fclose(f);
    }
    const std::string command = "ffmpeg -v error -y -threads " + std::to_string(threads) +
                                " -f rawvideo -pix_fmt bgra -s 1920x1080 -i " + input +
                                " -pix_fmt yuva420p -f null -";

    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        const double o = ExporterRun(frames);
        const double begin = Now();
        const int status = std::system(command.c_str());
        const double t = Now() - begin;
        if (o < 0 || status != 0) {
            std::fprintf(stderr, "export_frame: a run failed (exporter %g, ffmpeg status %d)\n", o,
                         status);
            std::filesystem::remove_all(folder);
            return 1;
        }
        ours.push_back(o);
        theirs.push_back(t);
    }
    std::filesystem::remove_all(folder);
    const double o = Median(ours) / count * 1000.0;
    const double t = Median(theirs) / count * 1000.0;
    std::printf("frames %d of 1920x1080, median of %d runs\n", count, runs);
    std::printf("exporter: %.3f ms per frame (conversion, grids, statistics, metadata)\n", o);
    std::printf("ffmpeg bgra -> yuva420p: %.3f ms per frame (threads %d)\n", t, threads);
    std::printf("ratio exporter/ffmpeg: %.2f\n", o / t);
    return 0;
}
