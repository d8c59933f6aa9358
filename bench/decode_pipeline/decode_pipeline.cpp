// 60 s of 1920x1080p25 H.264 (two B-frames) from tmpfs through the file
// source, the decode pipeline and the video adapter into BGRA host frames,
// against ffmpeg decoding the same file into BGRA with as many threads.
// Prints frames per second of both and the wall-time ratio.
//   decode_pipeline [--seconds=60] [--threads=0]

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/file_test_source.h"

namespace {

using namespace decodetest;
using Clock = std::chrono::steady_clock;

double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) == 0) return std::stod(a.substr(prefix.size()));
    }
    return fallback;
}

struct Frame {
    std::string pixels;
};
const PRIM::PixelSuite kSuite = {
    [](void* f, int32_t, uint8_t** pixels) {
        auto* frame = static_cast<Frame*>(f);
        *pixels = reinterpret_cast<uint8_t*>(frame->pixels.data()) + size_t(1079) * 1920 * 4;
    },
    [](void*, int32_t* rowBytes) { *rowBytes = -1920 * 4; },
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = int(Option(argc, argv, "seconds", 60));
    const int threads = int(Option(argc, argv, "threads", 0));
    const int frames = seconds * 25;
    const std::string folder = "/dev/shm/kelix_decode_bench";
    kelix_test::RunCommand("mkdir -p " + folder);
    const std::string file = folder + "/in.h264";
    std::printf("making %d s of 1920x1080p25 H.264 in %s\n", seconds, file.c_str());
    Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t " + std::to_string(seconds) +
           " -c:v libx264 -preset veryfast -b:v 4M -g 25 -bf 2 -x264-params aud=1 -f h264 -y " +
           file);

    auto start = Clock::now();
    Ffmpeg("-threads " + std::to_string(threads) + " -i " + file + " -pix_fmt bgra -f null -");
    const double ffmpegSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
    RegisterSourceMaker(SourceKind::Hls, &FileTestSource::Make);
    PipelineConfiguration config;
    const std::u16string wide(folder.begin(), folder.end());
    config.SetCacheDiskFolder(wide.c_str());
    config.SetCompressedCacheVideoMemoryLimit(52428800);
    PipelineOwner owner;
    QueueHandle end = nullptr;
    StreamSource* source = nullptr;
    uint32_t result = 0;
    start = Clock::now();
    const std::string url = "file:" + file + "?w=1920&h=1080&mode=0";
    const std::u16string wideUrl(url.begin(), url.end());
    PRIM::Extruder::Open(result, TK::StringW::Create(wideUrl.c_str()), end, source, &owner, &config,
                         KIND_VIDEO, 0, 1, 0);
    if (Result::Failed(result) || owner.output == nullptr) {
        std::printf("the pipeline did not open: %08X\n", result);
        return 1;
    }
    PRIM::VideoAdapter adapter;
    adapter.Configure(result, &config, owner.output, 0, 0, kFrameDuration, owner.properties,
                      nullptr, nullptr, &kSuite);
    Frame frame{std::string(size_t(1920) * 1080 * 4, '\0')};
    int fetched = 0;
    for (int i = 0; i < frames; ++i) {
        adapter.FetchFrame(result, i, &frame, 10000);
        if (result != 0) {
            std::printf("frame %d did not arrive\n", i);
            break;
        }
        ++fetched;
    }
    const double ourSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    source->Stop(result);
    std::printf("pipeline: %d frames in %.2f s, %.1f frames/s\n", fetched, ourSeconds,
                fetched / ourSeconds);
    std::printf("ffmpeg:   %d frames in %.2f s, %.1f frames/s\n", frames, ffmpegSeconds,
                frames / ffmpegSeconds);
    std::printf("wall-time ratio (pipeline / ffmpeg): %.2f\n", ourSeconds / ffmpegSeconds);
    kelix_test::RunCommand("rm -rf " + folder);
    return fetched == frames ? 0 : 1;
}
