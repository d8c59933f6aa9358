// Throughput of writing a 1080p25 H.264 + two-PCM OP1a file through the file image and
// the H.264 essence indexer (segments flushed into every body partition), against
// ffmpeg muxing the same elementary streams with "-c copy -f mxf". Both write into
// tmpfs; the streams are made by ffmpeg first and read into memory before timing.
// Options: --minutes=10 --rounds=3 --dir=/dev/shm
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugins/mxf/model/rdd_indexer.h"
#include "plugins/mxf/model/tests/op1a_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uses the first argument that starts with "--name="; rfind with position 0 tests only the start
// of the text. A value that is not a number reads as 0 and does not bring back the fallback.
double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atof(argv[i] + prefix.size());
    return fallback;
}

// An option given with nothing after the "=" returns an empty string, not the fallback.
std::string TextOption(int argc, char** argv, const std::string& name,
                       const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return argv[i] + prefix.size();
    return fallback;
}

// Waits for the command and, when its status is not 0, prints the whole command line so that it
// can be repeated by hand.
bool Run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

// Reads the whole file into memory. A file that cannot be opened gives an empty vector and no
// error.
std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = Option(argc, argv, "minutes", 10);
    const int rounds = static_cast<int>(Option(argc, argv, "rounds", 3));
    // The process id keeps runs that share a tmpfs apart, and it means the whole folder can be
    // removed at the end and on the failure paths.
    const fs::path dir = fs::path(TextOption(argc, argv, "dir", "/dev/shm")) /
                         ("mxf_write." + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Whole seconds, with the fraction cut off: --minutes=0.25 gives 15. Both streams use this
    // text, so they are asked for at the same length.
    const std::string seconds = std::to_string(static_cast<int>(minutes * 60));
    const fs::path h264 = dir / "v.h264", pcm = dir / "a.pcm";
    std::printf("making %s s of 1080p25 H.264 and 24-bit stereo PCM ...\n", seconds.c_str());
    if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
             seconds +
             " -c:v libx264 -preset ultrafast -bf 0 -g 25 -sc_threshold 0 -pix_fmt yuv420p "
             "-threads 3 -f h264 " +
             h264.string()) ||
        !Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
             seconds + " -ac 2 -c:a pcm_s24le -f s24le " + pcm.string())) {
        fs::remove_all(dir);
        return 1;
    }

    // Filled once, before the rounds. Reading the streams and splitting them into pictures is
    // therefore outside the timing, and each round writes from the same data in memory.
    mxf_test::Op1aOptions options;
    mxf_test::SplitAccessUnits(Read(h264), &options.pictures, &options.keyFrames);
    options.audio = Read(pcm);
    options.width = 1920;
    options.height = 1080;
    options.systemItem = true;
    // Matches the ffmpeg command below, which names the same PCM file as two inputs. Change one
    // and the other has to follow, or the two sides no longer write the same amount of sound.
    options.soundElements = 2;
    options.profile.indexerFactory = MXF::RDDIndexer::Create;
    const fs::path ours = dir / "ours.mxf", theirs = dir / "ffmpeg.mxf";
    // The elementary streams carry no container timing, so the picture rate and the PCM layout are
    // given before each input. The three -map options are needed because ffmpeg would otherwise
    // pick a single sound stream.
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -framerate 25 -i " + h264.string() +
                               " -f s24le -ar 48000 -ac 2 -i " + pcm.string() +
                               " -f s24le -ar 48000 -ac 2 -i " + pcm.string() +
                               " -map 0 -map 1 -map 2 -c copy -f mxf " + theirs.string();

    // Larger than any real round, so the first measurement replaces it.
    double bestOurs = 1e30, bestTheirs = 1e30;
    uintmax_t oursBytes = 0, theirsBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        mxf_test::Op1aLayout layout;
        auto start = Clock::now();
        if (!mxf_test::WriteOp1aFile(options, ours.string(), &layout)) {
            std::fprintf(stderr, "writing the file failed\n");
            fs::remove_all(dir);
            return 1;
        }
        // The shortest round is kept, since other load on the machine can only add time.
        bestOurs = std::min(bestOurs, Seconds(Clock::now() - start));
        // The size has to be read before the file is removed. Removing it also gives its tmpfs
        // memory back before ffmpeg writes its own file, so the two outputs do not take up space
        // together.
        oursBytes = fs::file_size(ours);
        fs::remove(ours);

        // ffmpeg's time includes starting the process and reading its inputs from the folder.
        start = Clock::now();
        if (!Run(ffmpeg)) {
            fs::remove_all(dir);
            return 1;
        }
        bestTheirs = std::min(bestTheirs, Seconds(Clock::now() - start));
        theirsBytes = fs::file_size(theirs);
        fs::remove(theirs);
    }
    const double mib = 1024.0 * 1024;
    // Each side's rate uses the size of its own file, because the two writers need not produce
    // equally many bytes. The ratio therefore compares throughput, not plain time: 1000 MiB in 2 s
    // against 990 MiB in 3 s is 500 over 330, about 1.52.
    const double oursRate = static_cast<double>(oursBytes) / bestOurs / mib;
    const double theirsRate = static_cast<double>(theirsBytes) / bestTheirs / mib;
    std::printf("%zu edit units, best of %d rounds\n", options.pictures.size(), rounds);
    std::printf("image + indexer: %8.1f MiB in %6.2f s = %8.1f MiB/s\n",
                static_cast<double>(oursBytes) / mib, bestOurs, oursRate);
    std::printf("ffmpeg -c copy:  %8.1f MiB in %6.2f s = %8.1f MiB/s\n",
                static_cast<double>(theirsBytes) / mib, bestTheirs, theirsRate);
    std::printf("ratio (ours / ffmpeg): %.2f\n", oursRate / theirsRate);
    // Removes the elementary streams as well; the output files are already gone after each round.
    fs::remove_all(dir);
    return 0;
}
