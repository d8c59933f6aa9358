// A 1920x1080p25 H.264 + stereo AAC presentation (transport stream, 6 s segments, a
// master playlist) served by nginx on 127.0.0.1, opened by its master playlist through
// the HLS source without real-time pacing, the decode pipeline and the host adapters:
// every picture into BGRA and all the audio into float, video and audio on two threads
// as the host reads them. Against `ffmpeg -i URL -f null -` and `-pix_fmt bgra` on the
// same URL. Prints frames per second and the wall-time ratios.
//   hls_import [--seconds=60]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080, kRate = 48000;

double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) == 0) return std::stod(a.substr(prefix.size()));
    }
    return fallback;
}

bool Run(const std::string& command) {
    if (kelix_test::RunCommand(command) == 0) return true;
    std::printf("failed: %s\n", command.c_str());
    return false;
}

double Timed(const std::string& command) {
    const auto start = Clock::now();
    if (!Run(command)) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Frame {
    std::string pixels;
};
const PRIM::PixelSuite kSuite = {
    [](void* f, int32_t, uint8_t** pixels) {
        auto* frame = static_cast<Frame*>(f);
        *pixels =
            reinterpret_cast<uint8_t*>(frame->pixels.data()) + size_t(kHeight - 1) * kWidth * 4;
    },
    [](void*, int32_t* rowBytes) { *rowBytes = -kWidth * 4; },
};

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
    Frame frame{std::string(size_t(kWidth) * kHeight * 4, '\0')};
    int fetched = 0;
    for (int i = 0; i < count; ++i) {
        adapter.FetchFrame(result, i, &frame, 10000);
        if (result != 0) {
            std::printf("picture %d did not arrive: %08X\n", i, result);
            break;
        }
        ++fetched;
    }
    return fetched;
}

int64_t AudioFrames(Stream& stream, int64_t count) {
    PRIM::AudioAdapter adapter(stream.owner.output, stream.owner.properties);
    const uint32_t n = 65536;
    std::vector<float> left(n), right(n);
    float* buffers[2] = {left.data(), right.data()};
    int64_t frames = 0;
    for (int64_t call = 0; frames + n <= count; ++call) {
        uint32_t result = 0;
        adapter.GetAudio(result, call == 0 ? 0 : -1, n, buffers);
        if (result != Result::kSuccess) {
            std::printf("audio at %lld did not arrive: %08X\n", static_cast<long long>(frames),
                        result);
            break;
        }
        frames += n;
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = int(Option(argc, argv, "seconds", 60));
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

    const double ffmpegNull = Timed(ff + "-i " + url + " -f null -");
    const double ffmpegBgra = Timed(ff + "-i " + url + " -pix_fmt bgra -f null -");
    if (ffmpegNull < 0 || ffmpegBgra < 0) return 1;

    SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
    HLSSource::Register();
    kelix_test::TempFolder cache{"hls_import_bench"};
    PipelineConfiguration config;
    const std::u16string folder(cache.Path().begin(), cache.Path().end());
    config.SetCacheDiskFolder(folder.c_str());
    config.SetCacheStatInterval(0);
    config.SetCompressedCacheVideoMemoryLimit(52428800);

    const auto start = Clock::now();
    int fetched = 0;
    int64_t audio = 0;
    {
        Stream video, sound;
        if (!video.Open(url, KIND_VIDEO, config) || !sound.Open(url, KIND_AUDIO, config)) return 1;
        std::thread audioThread([&] { audio = AudioFrames(sound, int64_t(seconds) * kRate); });
        fetched = Pictures(video, config, pictures);
        audioThread.join();
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("HLS source: %d pictures and %lld audio frames in %.2f s, %.1f pictures/s\n",
                fetched, static_cast<long long>(audio), ours, fetched / ours);
    std::printf("ffmpeg -f null:            %.2f s, %.1f pictures/s\n", ffmpegNull,
                pictures / ffmpegNull);
    std::printf("ffmpeg -pix_fmt bgra:      %.2f s, %.1f pictures/s\n", ffmpegBgra,
                pictures / ffmpegBgra);
    std::printf("wall-time ratio (HLS source / ffmpeg -f null): %.2f\n", ours / ffmpegNull);
    std::printf("wall-time ratio (HLS source / ffmpeg bgra):    %.2f\n", ours / ffmpegBgra);
    const int64_t blocks = int64_t(seconds) * kRate / 65536 * 65536;
    return fetched == pictures && audio == blocks ? 0 : 1;
}
