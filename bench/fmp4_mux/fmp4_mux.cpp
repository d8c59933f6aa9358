// Throughput of braidfrag's standalone fragmented-MP4 writer (object 35)
// against "ffmpeg -c copy" into a fragmented MP4, on the same streams: an
// ffmpeg-made 1920x1080p25 H.264 (I and P pictures, GOP 12, 8 Mbit/s) with
// two AAC tracks. The writer gets the samples from memory and writes the
// file on tmpfs; ffmpeg reads the elementary streams from tmpfs.
//
//   fmp4_mux [--minutes=10] [--runs=3] [--folder=/dev/shm]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/plugin_interface.h"
#include "framework/core/usecount.h"
#include "framework/media/audio_config.h"
#include "framework/media/parameter_set.h"
#include "framework/media/video_config.h"
#include "jobengine/track_lists.h"
#include "platform/os/module_loader.h"
#include "plugins/fmp4/tests/elementary_streams.h"

namespace {

// Ticks per second of the timestamps given to the multiplexer, so one tick is 100 ns and a picture
// at 25 per second lasts 400000 ticks.
constexpr std::int64_t kSecond = 10000000;

// Returns what follows "--name=" in the first argument that starts with it: "--runs=5" gives "5"
// and "--runs=" an empty string, while an absent option gives the fallback.
std::string Option(int argc, char** argv, const std::string& name, const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return argv[i] + prefix.size();
    return fallback;
}

// Reads the whole file in binary mode, so no byte is translated; a file that cannot be opened
// yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Blocks until the command has ended, which lets main time ffmpeg by wrapping this call; any
// status other than 0 counts as failure and prints the command.
bool Shell(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes what the multiplexer emits into a file.
class FileOutput : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    // A failed open leaves file_ null. OnSample then returns an error, so the failure surfaces as
    // a failed run.
    explicit FileOutput(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~FileOutput() override { Close(); }
    // Runs twice for each output, once inside the timed part of RunWriter and again from the
    // destructor; the null pointer keeps the second call from closing the file again.
    void Close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }
    std::int32_t OnSample(std::uint32_t type, std::uint32_t, std::int64_t, std::int64_t,
                          const void* data, std::uint64_t length) override {
        // Accepts output of type 13 alone and refuses the rest, also once the file is closed. A
        // short write, as on a full tmpfs, becomes an error too.
        if (type != 13 || file_ == nullptr) return KelixResult::kSocketSeekFailed;
        return std::fwrite(data, 1, length, file_) == length ? 0 : KelixResult::kSocketSendFailed;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(std::int32_t) override {}

private:
    std::FILE* file_;
};

// One string per coded picture or AAC frame, in stream order. The index into audio is also the
// track number passed to OnSample.
struct Streams {
    std::vector<std::string> pictures;
    std::vector<std::string> audio[2];
};

// One run of object 35 over the streams into path; seconds, or -1.
double RunWriter(KelixDLL::DllFabricateObjectFunction make, const Streams& in,
                 const std::string& path) {
    VIDEOTRACKLIST* video = nullptr;
    AUDIOTRACKLIST* audio = nullptr;
    TRACKSUPPORT::CreateList(&video);
    TRACKSUPPORT::CreateList(&audio);
    VIDEOCONFIG picture;
    picture.SetDimensions(1920, 1080);
    video->Append(new TRACKSUPPORT::VIDEOTRACK(nullptr, 16, 1, &picture));
    for (int t = 0; t < 2; ++t) {
        AUDIOCONFIG sound;
        sound.SetSampleRate(48000);
        sound.SetStreamChannels(2);
        audio->Append(new TRACKSUPPORT::AUDIOTRACK_STEREO(nullptr, 13, &sound, 0, 1, 2, 0, 1));
    }
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    void* object = nullptr;
    if (!make(35, &object)) return -1;
    auto* mux = static_cast<IKelixMultiplexer*>(object);
    mux->AddRef();
    auto* output = new FileOutput(path);
    output->AddRef();

    // The clock starts once the track lists, parameters and objects exist, so the time covers
    // Initialise to the closing of the file.
    const auto start = std::chrono::steady_clock::now();
    // A negative result means failure. Each later step up to End runs only while result is not
    // negative, so the first error is the one reported.
    std::int32_t result = mux->Initialise(parameters, output, &video, &audio, nullptr, nullptr);
    if (result >= 0) result = mux->Begin();
    // Index of the next unsent frame of each audio track.
    std::size_t next[2] = {0, 0};
    // Start of AAC frame k, at 1024 samples a frame and 48000 samples a second. Multiplying before
    // dividing keeps rounding from adding up: frame 1 starts at 213333 and frame 3 at exactly
    // 640000.
    auto frameStart = [](std::size_t k) {
        return static_cast<std::int64_t>(k) * 1024 * kSecond / 48000;
    };
    // Interleaves the tracks by time: after each picture come the audio frames that start before
    // that picture ends. Picture 0 ends at 400000 and takes frames 0 and 1 of each track; frame 2
    // starts at 426666 and follows picture 1. Audio starting at or after the end of the last
    // picture is not sent.
    for (std::size_t i = 0; i < in.pictures.size() && result >= 0; ++i) {
        const std::int64_t at = static_cast<std::int64_t>(i) * 400000;
        const std::string& p = in.pictures[i];
        result = mux->OnSample(1, 0, at, at + 400000, p.data(), p.size());
        for (std::uint32_t t = 0; t < 2 && result >= 0; ++t) {
            for (; result >= 0 && next[t] < in.audio[t].size() && frameStart(next[t]) < at + 400000;
                 ++next[t]) {
                const std::string& f = in.audio[t][next[t]];
                // The end is computed as the next frame's start, so the frames join without gap or
                // overlap although each start is rounded down.
                result = mux->OnSample(2, t, frameStart(next[t]), frameStart(next[t] + 1), f.data(),
                                       f.size());
            }
        }
    }
    if (result >= 0) result = mux->End();
    mux->Reset();
    // Closing before the clock is read charges the writer for the bytes stdio still buffers, and
    // completes the file whose size main reads.
    output->Close();
    const double seconds = Since(start);
    mux->Release();
    output->Release();
    parameters->Release();
    TRACKSUPPORT::ReleaseList(video);
    TRACKSUPPORT::ReleaseList(audio);
    if (result < 0) std::fprintf(stderr, "writer failed: %08X\n", static_cast<unsigned>(result));
    return result < 0 ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = std::atoi(Option(argc, argv, "minutes", "10").c_str());
    const int runs = std::atoi(Option(argc, argv, "runs", "3").c_str());
    // The benchmark works in a subfolder of its own, because Cleanup deletes the folder with
    // everything in it.
    const std::string folder = Option(argc, argv, "folder", "/dev/shm") + "/fmp4_mux_bench";
    std::filesystem::create_directories(folder);
    // The destructor removes the streams and both MP4 files on each return from main, the error
    // returns included.
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    const std::string video = folder + "/video.h264";
    const std::string a1 = folder + "/a1.aac", a2 = folder + "/a2.aac";
    const std::string seconds = std::to_string(minutes * 60);
    std::printf("making %d min of 1080p25 H.264 and two AAC tracks in %s\n", minutes,
                folder.c_str());
    // Without B pictures (-bf 0) the coded order is the display order, which lets RunWriter derive
    // a picture's time from its index alone. The first command to fail ends the chain.
    if (!Shell(
            "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
            seconds +
            " -c:v libx264 -threads 3 -preset ultrafast -bf 0 -g 12 -keyint_min 12 -sc_threshold 0 "
            "-b:v 8M -maxrate 8M -bufsize 8M -pix_fmt yuv420p -f h264 " +
            video) ||
        !Shell("ffmpeg -hide_banner -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 "
               "-t " +
               seconds + " -ac 2 -c:a aac -f adts " + a1) ||
        !Shell("ffmpeg -hide_banner -v error -y -f lavfi -i sine=frequency=660:sample_rate=48000 "
               "-t " +
               seconds + " -ac 2 -c:a aac -f adts " + a2))
        return 1;

    Streams in;
    // Splitting the streams into samples happens here, ahead of the runs, so it is not part of the
    // writer's time.
    in.pictures = fmp4e2e::AccessUnits(ReadFile(video));
    in.audio[0] = fmp4e2e::AdtsFrames(ReadFile(a1));
    in.audio[1] = fmp4e2e::AdtsFrames(ReadFile(a2));
    std::printf("%zu pictures, %zu + %zu audio frames\n", in.pictures.size(), in.audio[0].size(),
                in.audio[1].size());

    platform::ModuleHandle module = platform::LoadModule(BRAIDFRAG_MODULE);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", BRAIDFRAG_MODULE, platform::LastModuleError());
        return 1;
    }
    auto initialise = reinterpret_cast<KelixDLL::DllInitialiseFunction>(
        platform::ModuleSymbol(module, KelixDLL::kDllInitialise));
    auto make = reinterpret_cast<KelixDLL::DllFabricateObjectFunction>(
        platform::ModuleSymbol(module, KelixDLL::kDllFabricateObject));
    // The order matters: both symbols must be found before initialise is called, and it must
    // succeed before RunWriter calls make.
    if (initialise == nullptr || make == nullptr || !initialise()) return 1;

    std::vector<double> ours, theirs;
    // The two programs take turns within each run, so a slow change in machine load touches both.
    // Each run overwrites the files of the one before.
    for (int run = 0; run < runs; ++run) {
        const double writer = RunWriter(make, in, folder + "/ours.mp4");
        if (writer < 0) return 1;
        ours.push_back(writer);
        const auto start = std::chrono::steady_clock::now();
        // Raw H.264 in this form is given its rate by -r 25, and aac_adtstoasc turns the ADTS
        // headers into the configuration MP4 stores. The measured time includes starting ffmpeg
        // and reading its inputs.
        if (!Shell("ffmpeg -hide_banner -v error -y -r 25 -i " + video + " -i " + a1 + " -i " + a2 +
                   " -map 0 -map 1 -map 2 -c copy -bsf:a aac_adtstoasc -f mp4 -movflags "
                   "+frag_keyframe+empty_moov+default_base_moof -frag_duration 10000000 " +
                   folder + "/ffmpeg.mp4"))
            return 1;
        theirs.push_back(Since(start));
        std::printf("run %d: writer %.3f s, ffmpeg %.3f s\n", run + 1, writer, theirs.back());
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // The middle element after sorting: index 1 of 3 runs, and with an even number the slower of
    // the middle two, such as index 2 of 4.
    const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
    const double bytes = static_cast<double>(std::filesystem::file_size(folder + "/ours.mp4"));
    // The rate uses the size of the last run's file and megabytes of 1,000,000 bytes. The ratio is
    // ffmpeg's time over the writer's, so 2 s against 0.5 s prints 4.00, and above 1 the writer is
    // faster.
    std::printf("median: writer %.3f s (%.0f MB/s), ffmpeg %.3f s; throughput ratio %.2f\n", a,
                bytes / a / 1e6, b, b / a);
    // Unloaded only after RunWriter has released its objects, since their code lives in the
    // module.
    platform::FreeModule(module);
    return 0;
}
