// 1920x1080p25 H.264 (two B-frames) from tmpfs through the file source, the decode
// pipeline and the video adapter into BGRA host frames, against ffmpeg decoding the
// same file into BGRA with as many threads, run by turns. Prints each run with the load
// average beside it, then the medians: frames per second and the wall-time ratio.
//   decode_pipeline [--seconds=60] [--threads=0] [--runs=3] [--reference=1] [--codecs=FOLDER]
// --reference=0 runs the pipeline only (for a profiler).

#include <cstdio>
#include <string>
#include <vector>

#include "bench/decode_pipeline/decode_bench.h"
#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/file_test_source.h"

namespace {

using namespace decodetest;
using namespace decodebench;

// The file through the pipeline once; false when a frame is missing.
bool RunPipeline(const std::string& folder, const std::string& file, int frames) {
    PipelineConfiguration config;
    const std::u16string wide(folder.begin(), folder.end());
    config.SetCacheDiskFolder(wide.c_str());
    config.SetCompressedCacheVideoMemoryLimit(52428800);
    PipelineOwner owner;
    QueueHandle end = nullptr;
    StreamSource* source = nullptr;
    uint32_t result = 0;
    const std::string url = "file:" + file + "?w=1920&h=1080&mode=0";
    const std::u16string wideUrl(url.begin(), url.end());
    PRIM::Extruder::Open(result, TK::StringW::Create(wideUrl.c_str()), end, source, &owner, &config,
                         KIND_VIDEO, 0, 1, 0);
    if (Result::Failed(result) || owner.output == nullptr) {
        std::printf("the pipeline did not open: %08X\n", result);
        return false;
    }
    PRIM::VideoAdapter adapter;
    adapter.Configure(result, &config, owner.output, 0, 0, kFrameDuration, owner.properties,
                      nullptr, nullptr, &kSuite);
    const int fetched = FetchPictures(adapter, frames);
    source->Stop(result);
    return fetched == frames;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = int(Option(argc, argv, "seconds", 60));
    const int threads = int(Option(argc, argv, "threads", 0));
    const int runs = std::max(1, int(Option(argc, argv, "runs", 3)));
    const bool reference = Option(argc, argv, "reference", 1) != 0;
    const int frames = seconds * 25;
    const std::string folder = "/dev/shm/kelix_decode_bench";
    kelix_test::RunCommand("mkdir -p " + folder);
    const std::string file = folder + "/in.h264";
    std::printf("making %d s of 1920x1080p25 H.264 in %s\n", seconds, file.c_str());
    Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t " + std::to_string(seconds) +
           " -c:v libx264 -preset veryfast -b:v 4M -g 25 -bf 2 -x264-params aud=1 -f h264 -y " +
           file);
    SetCodecFolder(CodecFolder(argc, argv, u"" KELIX_CODEC_FOLDER_U).c_str());
    RegisterSourceMaker(SourceKind::Hls, &FileTestSource::Make);

    std::vector<Timing> ours, theirs;
    int status = 0;
    for (int run = 0; run < runs && status == 0; ++run) {
        const double load = LoadAverage();
        if (reference) {
            theirs.push_back(Timed("ffmpeg -nostdin -v error -threads " + std::to_string(threads) +
                                   " -i " + file + " -pix_fmt bgra -f null -"));
        }
        ours.push_back(TimedHere([&] { return RunPipeline(folder, file, frames); }));
        if (ours.back().wall < 0 || (reference && theirs.back().wall < 0)) status = 1;
        std::printf("run %d (load %.2f): pipeline %.2f s (processor %.2f s)", run + 1, load,
                    ours.back().wall, ours.back().cpu);
        if (reference) {
            std::printf(", ffmpeg %.2f s (%.2f s): ratio %.2f", theirs.back().wall,
                        theirs.back().cpu, ours.back().wall / theirs.back().wall);
        }
        std::printf("\n");
    }
    kelix_test::RunCommand("rm -rf " + folder);
    if (status != 0) return status;
    const Timing o = Median(ours);
    std::printf("pipeline: %d frames in %.2f s, %.1f frames/s, processor %.2f s\n", frames, o.wall,
                frames / o.wall, o.cpu);
    if (!reference) return 0;
    const Timing t = Median(theirs);
    std::printf("ffmpeg:   %d frames in %.2f s, %.1f frames/s, processor %.2f s\n", frames, t.wall,
                frames / t.wall, t.cpu);
    std::printf("wall-time ratio (pipeline / ffmpeg): %.2f (processor %.2f)\n", o.wall / t.wall,
                o.cpu / t.cpu);
    return 0;
}
