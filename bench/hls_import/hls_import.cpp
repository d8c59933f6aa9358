// A 1920x1080p25 H.264 + stereo AAC presentation (transport stream, 6 s segments, a
// master playlist) served by nginx on 127.0.0.1, opened by its master playlist through
// the HLS source without real-time pacing, the decode pipeline and the host adapters:
// every picture into BGRA and all the audio into float, video and audio on two threads
// as the host reads them. Against `ffmpeg -i URL -f null -` and `-pix_fmt bgra` on the
// same URL, run by turns; prints each run with the load average beside it, then the
// medians: frames per second and the wall-time ratios.
//   hls_import [--seconds=60] [--runs=3] [--reference=1] [--codecs=FOLDER]
// --reference=0 runs the pipeline only (for a profiler).

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/decode_pipeline/decode_bench.h"
#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/file_test_source.h"
#include "importer/sources/hls_source.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

using namespace DPIPEL;
using namespace decodebench;

constexpr int kRate = 48000;
constexpr uint32_t kAudioBlock = 65536;

// One stream of the presentation opened through the HLS source.
struct Stream {
    decodetest::PipelineOwner owner;
    QueueHandle end = nullptr;
    StreamSource* source = nullptr;

    bool Open(const std::string& url, int32_t kind, PipelineConfiguration& config) {
        const std::u16string wide(url.begin(), url.end());
        uint32_t result = 0;
        PRIM::Extruder::Open(result, TK::StringW::Create(wide.c_str()), end, source, &owner,
                             &config, kind, 0, 5, HLSSource::kNoPacing);
        if (Result::Failed(result) || owner.output == nullptr) {
            std::printf("the %s stream did not open: %08X\n",
                        kind == KIND_VIDEO ? "video" : "audio", result);
            return false;
        }
        return true;
    }
    ~Stream() {
        uint32_t r = 0;
        if (source != nullptr) source->Stop(r);
    }
};

int Pictures(Stream& stream, PipelineConfiguration& config, int count) {
    PRIM::VideoAdapter adapter;
    uint32_t result = 0;
    adapter.Configure(result, &config, stream.owner.output, 0, 0, 400000, stream.owner.properties,
                      nullptr, nullptr, &kSuite);
    return FetchPictures(adapter, count);
}

int64_t AudioFrames(Stream& stream, int64_t count) {
    PRIM::AudioAdapter adapter(stream.owner.output, stream.owner.properties);
    std::vector<float> left(kAudioBlock), right(kAudioBlock);
    float* buffers[2] = {left.data(), right.data()};
    int64_t frames = 0;
    for (int64_t call = 0; frames + kAudioBlock <= count; ++call) {
        uint32_t result = 0;
        adapter.GetAudio(result, call == 0 ? 0 : -1, kAudioBlock, buffers);
        if (result != Result::kSuccess) {
            std::printf("audio at %lld did not arrive: %08X\n", static_cast<long long>(frames),
                        result);
            break;
        }
        frames += kAudioBlock;
    }
    return frames;
}

// The presentation through the pipeline once; false when a picture or an audio block is
// missing.
bool RunPipeline(const std::string& url, int seconds) {
    kelix_test::TempFolder cache{"hls_import_bench"};
    PipelineConfiguration config;
    const std::u16string folder(cache.Path().begin(), cache.Path().end());
    config.SetCacheDiskFolder(folder.c_str());
    config.SetCacheStatInterval(0);
    config.SetCompressedCacheVideoMemoryLimit(52428800);
    const int pictures = seconds * 25;
    const int64_t blocks = int64_t(seconds) * kRate / kAudioBlock * kAudioBlock;
    int fetched = 0;
    int64_t audio = 0;
    {
        Stream video, sound;
        if (!video.Open(url, KIND_VIDEO, config) || !sound.Open(url, KIND_AUDIO, config)) {
            return false;
        }
        std::thread audioThread([&] { audio = AudioFrames(sound, int64_t(seconds) * kRate); });
        fetched = Pictures(video, config, pictures);
        audioThread.join();
    }
    if (fetched == pictures && audio == blocks) return true;
    std::printf("HLS source: %d of %d pictures, %lld of %lld audio frames\n", fetched, pictures,
                static_cast<long long>(audio), static_cast<long long>(blocks));
    return false;
}

void Print(const char* name, const Timing& t, int pictures) {
    std::printf("%-22s %.2f s (%.1f pictures/s), processor %.2f s\n", name, t.wall,
                pictures / t.wall, t.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = int(Option(argc, argv, "seconds", 60));
    const int runs = std::max(1, int(Option(argc, argv, "runs", 3)));
    const bool reference = Option(argc, argv, "reference", 1) != 0;
    const int pictures = seconds * 25;
    auto peer = testpeers::Peer::Start("nginx");
    if (!peer) {
        std::printf("nginx did not start: %s\n", testpeers::Peer::LastError().c_str());
        return 1;
    }
    const std::string root = peer->Get("root") + "/show";
    std::printf("making %d s of 1920x1080p25 H.264 + AAC as HLS in %s\n", seconds, root.c_str());
    const std::string ff = "ffmpeg -nostdin -hide_banner -v error -y ";
    if (!Run("mkdir -p " + root + " && cd " + root + " && " + ff +
             "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:"
             "sample_rate=48000 -t " +
             std::to_string(seconds) +
             " -map 0:v -map 1:a -c:v libx264 -preset veryfast -b:v 4M -g 50 -bf 2 -c:a aac -ac 2 "
             "-f hls -hls_playlist_type vod -hls_time 6 -master_pl_name master.m3u8 "
             "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8 && "
             // ffmpeg writes no frame rate; a transport stream's picture duration comes from it.
             "sed -i 's/RESOLUTION=1920x1080,/RESOLUTION=1920x1080,FRAME-RATE=25.000,/' "
             "master.m3u8")) {
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + peer->Get("port") + "/show/master.m3u8";
    SetCodecFolder(CodecFolder(argc, argv, u"" KELIX_CODEC_FOLDER_U).c_str());
    HLSSource::Register();

    std::vector<Timing> ours, null, bgra;
    for (int run = 0; run < runs; ++run) {
        const double load = LoadAverage();
        if (reference) {
            null.push_back(Timed(ff + "-i " + url + " -f null -"));
            bgra.push_back(Timed(ff + "-i " + url + " -pix_fmt bgra -f null -"));
            if (null.back().wall < 0 || bgra.back().wall < 0) return 1;
        }
        ours.push_back(TimedHere([&] { return RunPipeline(url, seconds); }));
        if (ours.back().wall < 0) return 1;
        std::printf("run %d (load %.2f): HLS source %.2f s (processor %.2f s)", run + 1, load,
                    ours.back().wall, ours.back().cpu);
        if (reference) {
            std::printf(
                ", ffmpeg -f null %.2f s (%.2f s), bgra %.2f s (%.2f s): ratios %.2f / %.2f",
                null.back().wall, null.back().cpu, bgra.back().wall, bgra.back().cpu,
                ours.back().wall / null.back().wall, ours.back().wall / bgra.back().wall);
        }
        std::printf("\n");
    }
    std::printf("medians of %d runs (%d pictures and the audio):\n", runs, pictures);
    const Timing o = Median(ours);
    Print("HLS source:", o, pictures);
    if (!reference) return 0;
    const Timing n = Median(null), b = Median(bgra);
    Print("ffmpeg -f null:", n, pictures);
    Print("ffmpeg -pix_fmt bgra:", b, pictures);
    std::printf("wall-time ratio (HLS source / ffmpeg -f null): %.2f (processor %.2f)\n",
                o.wall / n.wall, o.cpu / n.cpu);
    std::printf("wall-time ratio (HLS source / ffmpeg bgra):    %.2f (processor %.2f)\n",
                o.wall / b.wall, o.cpu / b.cpu);
    return 0;
}
