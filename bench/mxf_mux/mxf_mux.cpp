// Throughput of the MXF multiplexer against ffmpeg's MXF writer on the same
// streams, both reading from memory or tmpfs and writing to tmpfs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/mxf/mux/tests/export_driver.h"
#include "testing/support/test_support.h"

namespace {

using namespace muxtest;
using Clock = std::chrono::steady_clock;

// Writes the multiplexer's output blocks to a file.
class FileOutput : public RecordingOutput {
public:
    // A file that cannot be opened leaves file_ null. The constructor reports nothing; the failure
    // shows at the first OnSample, which returns -1.
    explicit FileOutput(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~FileOutput() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Appends each block in the order it arrives and ignores the track numbers and times. With an
    // item size of 1, fwrite returns a byte count that can be compared with length, so a short
    // write, on a full tmpfs for instance, is returned as -1.
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                          const void* data, std::uint64_t length) override {
        return file_ != nullptr && std::fwrite(data, 1, length, file_) == length ? 0 : -1;
    }

private:
    // Owned by this object and closed in the destructor; null when opening failed.
    std::FILE* file_;
};

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Seconds for the multiplexer to write the essence into the file.
double MuxSeconds(const char* profile, std::int32_t audioCoding, const Essence& essence,
                  const std::string& path) {
    // The multiplexer is given the addresses of these lists, so they are declared first and
    // outlive its release below.
    TrackLists lists;
    VIDEOCONFIG video = VideoConfig(1920, 1080);
    video.SetBitRate(8000000);
    video.SetUnsigned4(static_cast<std::uint32_t>(essence.pictures.size()));
    lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, video);
    // One entry for each sound track, all with the same coding and all 48 kHz stereo.
    for (std::int32_t t = 0; t < essence.audioTracks; ++t)
        lists.AddAudio(audioCoding, AudioConfig(48000, 2));
    auto* mux = new MXFMux::MXFMULTIPLEXER();
    mux->AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    parameters->SetString("MUXPROFILE", profile);
    auto* output = new FileOutput(path);
    output->AddRef();
    // The clock starts once the lists, parameters and output file are ready. It covers Initialise
    // and Feed, and Feed is skipped when Initialise returns anything but 0.
    const Clock::time_point start = Clock::now();
    const bool ok = mux->Initialise(parameters, output, &lists.video, &lists.audio, &lists.smpte,
                                    &lists.extra) == 0 &&
                    Feed(mux, essence);
    // Read before Reset and the releases, so tearing down is not part of the result.
    const double seconds = Seconds(start);
    mux->Reset();
    mux->Release();
    parameters->Release();
    output->Release();
    if (!ok) std::fprintf(stderr, "the multiplexer failed (%s)\n", profile);
    return seconds;
}

}  // namespace

// Takes two optional arguments by position: the length in seconds, then the working folder.
int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string folder = argc > 2 ? argv[2] : "/dev/shm";
    const std::string h264 = folder + "/mxf_bench.h264", pcm = folder + "/mxf_bench.pcm",
                      aac = folder + "/mxf_bench.aac";
    // Shared by the three commands below, so pictures, PCM and AAC are all asked for at the same
    // length.
    const std::string t = " -t " + std::to_string(seconds) + " ";
    if (!Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25" + t +
                "-c:v libx264 -preset ultrafast -bf 0 -g 12 -b:v 8M -pix_fmt yuv420p -f h264 " +
                h264) ||
        !Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000" + t + "-ac 2 -f s24le " + pcm) ||
        !Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000" + t + "-ac 2 -c:a aac -f adts " +
                aac))
        return 1;

    Essence essence;
    essence.pictures = SplitPictures(ReadBytes(h264), 25, 1, false);
    // The block size is one picture's worth of sound: 48000 / 25 = 1920 samples for each channel,
    // times 6 bytes (two channels of 3 bytes), which is 11520 bytes.
    essence.audio = SplitPcm(ReadBytes(pcm), 1920 * 6, 25, 1);
    essence.audioTracks = 2;
    const double ours =
        MuxSeconds("RP2027_PCM_VBE", CODEC::AUDIOTYPE_PCM24_LE, essence, folder + "/ours.mxf");

    const Clock::time_point start = Clock::now();
    // Raw PCM has no header, so format, rate and channel count must stand before -i. The text is
    // used twice in the command, which gives ffmpeg two sound tracks to match audioTracks = 2.
    const std::string in = " -f s24le -ar 48000 -ac 2 -i " + pcm;
    Ffmpeg("-r 25 -i " + h264 + in + in + " -map 0 -map 1 -map 2 -c:v copy -c:a pcm_s24le -f mxf " +
           folder + "/ffmpeg.mxf");
    const double theirs = Seconds(start);
    // The ratio is ffmpeg's time over ours, so above 1 means the multiplexer was faster: 2 s
    // against 5 s prints 2.50.
    std::printf(
        "RP2027_PCM_VBE, %d s of 1080p25 H.264 + 2 x PCM: ours %.2f s, ffmpeg %.2f s, "
        "ratio %.2f (ffmpeg time / ours)\n",
        seconds, ours, theirs, theirs / ours);

    // The second case keeps the same pictures and changes only the sound and the profile. It has
    // no ffmpeg counterpart, so a rate is printed instead of a ratio.
    Essence withAac;
    withAac.pictures = essence.pictures;
    withAac.audio = SplitAdts(ReadBytes(aac), 48000);
    withAac.audioTracks = 2;
    const double aacSeconds =
        MuxSeconds("H264_AAC", CODEC::AUDIOTYPE_AAC, withAac, folder + "/ours_aac.mxf");
    // Each picture counts as one edit unit: 600 s at 25 pictures a second is 15000, and writing
    // them in 3 s would print 5000.0.
    std::printf("H264_AAC: %.2f s, %.1f edit units per second\n", aacSeconds,
                static_cast<double>(withAac.pictures.size()) / aacSeconds);
    for (const std::string& f :
         {h264, pcm, aac, folder + "/ours.mxf", folder + "/ffmpeg.mxf", folder + "/ours_aac.mxf"})
        std::remove(f.c_str());
    return 0;
}
