// 1920x1080p25 I420 pictures from tmpfs through object 122 (GOP 12, IP,
// 8 Mbit/s) and through ffmpeg's libx264 with the same settings, both
// writing Annex B to tmpfs. Prints both wall times, their ratio and the
// encoding settings mediainfo reads from each stream.
//
//   h264_encode_bench [--seconds=60] [--folder=/dev/shm]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/encoder_interface.h"
#include "framework/core/plugin_list.h"
#include "framework/core/usecount.h"
#include "framework/media/parameter_set.h"
#include "framework/media/sample_callback.h"
#include "framework/media/video_config.h"
#include "testing/support/test_support.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// Bytes of one I420 picture: a full luma plane and two chroma planes of a quarter each, 1920 *
// 1080 * 3 / 2 = 3110400.
constexpr std::size_t kPicture = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
// Duration of one picture at 25 per second, in units of 100 ns.
constexpr std::int64_t kTicks = 400000;

// The first argument that starts with "--name=" wins. An argument shorter than the prefix compares
// unequal, so it is passed over.
std::string Option(int argc, char** argv, const std::string& name, const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, prefix.size(), prefix) == 0) return arg.substr(prefix.size());
    }
    return fallback;
}

// Appends the encoded bytes to a file in the order they arrive and keeps the error codes, which
// EncodeThrough122 checks once the encoder is flushed.
class FileOutput : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    explicit FileOutput(const std::string& path) : out_(path, std::ios::binary) {}
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                          const void* data, std::uint64_t length) override {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
        // The stream stays in its failed state, so after a failed open or write this call and the
        // later ones return -1.
        return out_ ? 0 : -1;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override { out_.flush(); }
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(std::int32_t code) override { errors.push_back(code); }
    std::vector<std::int32_t> errors;

private:
    std::ofstream out_;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// True only if each picture was read and encoded and no error reached the sink. Main times the
// whole call, so finding the plugin and creating the encoder count as well.
bool EncodeThrough122(const std::string& input, const std::string& output, int frames) {
    KelixDLL::IKelixPluginList* list = KelixDLL::ModulePluginList();
    list->SetBuiltIn(true);
    if (!list->AddFolder(KELIX_PLUGIN_FOLDER)) return false;
    void* object = nullptr;
    if (!list->FabricateObject(122, &object)) return false;
    auto* encoder = static_cast<IKelixVideoEncoder*>(object);
    encoder->AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    auto* sink = new FileOutput(output);
    sink->AddRef();
    VIDEOCONFIG config;
    config.SetDimensions(kWidth, kHeight);
    config.SetGopSize(12);
    config.SetGopStructure(2);
    config.SetBitRate(8000000);
    // Configure runs only after Initialise has returned 0, and a failure of either skips the
    // encoding loop.
    bool ok = encoder->Initialise(parameters, sink) == 0 && encoder->Configure(1, 1, &config) == 0;
    std::ifstream in(input, std::ios::binary);
    // One buffer, refilled for each picture, so this function holds about 3 MB however long the
    // input is.
    std::vector<char> picture(kPicture);
    for (int i = 0; ok && i < frames; ++i) {
        // An input with fewer pictures than expected fails the read, and with it the run. The end
        // time is inclusive: picture 1 covers 400000 to 799999, one tick before picture 2.
        ok = static_cast<bool>(in.read(picture.data(), static_cast<std::streamsize>(kPicture))) &&
             encoder->Encode(i * kTicks, (i + 1) * kTicks - 1, picture.data(), kPicture, nullptr) ==
                 0;
    }
    // Flushing comes before the look at the errors, so that those reported while the last pictures
    // drain count too.
    encoder->Flush();
    ok = ok && sink->errors.empty();
    encoder->Release();
    sink->Release();
    parameters->Release();
    return ok;
}

// The encoder settings as mediainfo prints them. Main compares the two answers as plain text, so a
// single differing option makes them unequal.
std::string Settings(const std::string& path) {
    return kelix_test::CommandOutput("mediainfo --Inform='Video;%Encoded_Library_Settings%' " +
                                     kelix_test::Quote(path));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = std::stoi(Option(argc, argv, "seconds", "60"));
    const std::string folder = Option(argc, argv, "folder", "/dev/shm") + "/kelix_h264_bench";
    // The raw input grows fast: 60 seconds are 1500 pictures, or about 4.7 GB in the folder.
    const int frames = seconds * 25;
    kelix_test::RunCommand("mkdir -p " + kelix_test::Quote(folder));
    const std::string input = folder + "/in.yuv", ours = folder + "/ours.h264",
                      theirs = folder + "/ffmpeg.h264";
    std::string log;
    // The pictures are generated once, before either clock starts, so both encoders read the same
    // file and neither pays for making it.
    if (kelix_test::RunCommand(
            "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
            "-frames:v " +
                std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " +
                kelix_test::Quote(input),
            &log, true) != 0) {
        std::fprintf(stderr, "making the input failed: %s\n", log.c_str());
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = EncodeThrough122(input, ours, frames);
    const double oursSeconds = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    // These options mirror the configuration of object 122: GOP of 12 with no scene-cut pictures,
    // no B pictures and 8 Mbit/s. The time includes starting the ffmpeg process.
    const int rc = kelix_test::RunCommand(
        "ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i " +
            kelix_test::Quote(input) +
            " -c:v libx264 -profile:v high -b:v 8000k -maxrate 8000k -bufsize 8000k -g 12 "
            "-keyint_min 12 -sc_threshold 0 -bf 0 -f h264 " +
            kelix_test::Quote(theirs),
        &log, true);
    const double ffmpegSeconds = Seconds(t0);
    // Both encoders have run by now, so one message can give the outcome of each.
    if (!ok || rc != 0) {
        std::fprintf(stderr, "encoding failed (object 122 %s, ffmpeg %d): %s\n",
                     ok ? "ok" : "failed", rc, log.c_str());
        return 1;
    }
    const std::string a = Settings(ours), b = Settings(theirs);
    std::printf("pictures: %d of 1920x1080p25 I420\n", frames);
    // The ratio is object 122's time over ffmpeg's, so 30 s against 40 s prints 0.750, and below 1
    // object 122 is faster.
    std::printf("object 122: %.2f s, ffmpeg libx264: %.2f s, ratio %.3f\n", oursSeconds,
                ffmpegSeconds, oursSeconds / ffmpegSeconds);
    std::printf("settings object 122: %s", a.c_str());
    std::printf("settings ffmpeg:     %s", b.c_str());
    std::printf("settings equal: %s\n", a == b ? "yes" : "no");
    // Deleting has to wait until Settings has read both streams.
    kelix_test::RunCommand("rm -rf " + kelix_test::Quote(folder));
    return 0;
}
