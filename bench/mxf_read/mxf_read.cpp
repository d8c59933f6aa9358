// mxf_read [--minutes=10] [--folder=/dev/shm] [--runs=3]
// Makes an OP1a file of 1920x1080p25 H.264 and two PCM tracks with ffmpeg (on
// tmpfs), reads it through the stream parser with the H.264 wrapper counting
// pictures, and times ffmpeg's stream copy of the same file to a null output.
// Prints both rates in MB/s and their ratio (the reader's over ffmpeg's).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "importer/parsers/mxf_stream_parser.h"
#include "importer/parsers/wrapped_parsers.h"

namespace {

// Returns the text after "--name=" of the first match, or the fallback. Numbers stay text too, and
// main converts them where it needs to.
std::string Option(int argc, char** argv, const std::string& name, const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0)
            return std::string(argv[i]).substr(prefix.size());
    return fallback;
}

// Sits at both ends of the chain: as the stream parser it receives the file's elements, passes the
// video bytes to the wrapper, and as the wrapper's callback it is told of each picture found in
// them. It only counts and keeps no essence.
class Reader : public MXF::MXFStreamParser, public IAVCCallback {
public:
    int64_t pictures = 0;
    int64_t packages = 0;

protected:
    void OnContentPackage(int32_t) override { ++packages; }
    // Sets video_ for the data that follows, so it must run before OnElementData. A track without
    // a kind counts as not video. The wrapper is initialised at the first video element, since the
    // frame rate is taken from the track record.
    void OnElementStart(int32_t, uint32_t, MXF::TrackRecord* track, uint64_t, int64_t) override {
        if (track->kind && track->kind->kind == 1 && !avc_.IsInitialised())
            avc_.Init(0, this, track->rateNumerator, track->rateDenominator);
        video_ = track->kind && track->kind->kind == 1;
    }
    // Relies on video_ from the latest OnElementStart. Data of other elements is dropped here, so
    // sound costs the stream parser's work but none of the wrapper's.
    void OnElementData(int32_t position, MXF::TrackRecord*, const uint8_t* data,
                       uint32_t size) override {
        if (video_) avc_.Feed(data, static_cast<int32_t>(size), position);
    }
    void OnPictureTime(int32_t, int64_t) override { ++pictures; }

private:
    WrappedAVCParser avc_;
    bool video_ = false;
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Kept as text because it goes into the file name as given; it becomes a number only for
    // ffmpeg's -t, where 10 turns into 600 seconds.
    const std::string minutes = Option(argc, argv, "minutes", "10");
    const std::string folder = Option(argc, argv, "folder", "/dev/shm");
    // At least one run, so that the medians below have an element to read.
    const int runs = std::max(1, std::atoi(Option(argc, argv, "runs", "3").c_str()));
    const std::string path = folder + "/mxf_read_bench_" + minutes + "min.mxf";
    // An existing file of this name is used as it is. The program does not delete it at the end,
    // so later runs with the same minutes skip the encoding.
    if (!std::ifstream(path)) {
        std::printf("making %s (%s minutes)...\n", path.c_str(), minutes.c_str());
        const std::string make =
            "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
            "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
            std::to_string(std::atoi(minutes.c_str()) * 60) +
            " -map 0:v -map 1:a -map 1:a -c:v libx264 -preset ultrafast -bf 0 -g 25 -threads 3 "
            "-c:a pcm_s16le -ac 1 -f mxf '" +
            path + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> block(1 << 20);
    std::vector<double> ours, theirs;
    uint64_t bytes = 0;
    int64_t pictures = 0, packages = 0;
    for (int r = 0; r < runs; ++r) {
        // The previous run read to the end and left the stream's fail bit set. Without clear() the
        // seek would fail and this run would read nothing.
        in.clear();
        in.seekg(0);
        // A new reader for each run, so parser state and counts do not carry over.
        Reader reader;
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        // The last block is usually short, which makes read() fail although bytes arrived;
        // gcount() keeps that tail. A file of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB, and the
        // next read gets 0 bytes and ends the loop.
        while (in.read(reinterpret_cast<char*>(block.data()), block.size()) || in.gcount() > 0) {
            const auto n = static_cast<uint32_t>(in.gcount());
            bytes += n;
            reader.Feed(block.data(), n);
        }
        // Called after the last block and inside the timed span, so the work of finishing the
        // stream is charged to the reader.
        reader.Flush();
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        // Overwritten in each run; what is printed is the last run's counts.
        pictures = reader.pictures;
        packages = reader.packages;

        const auto ffStart = std::chrono::steady_clock::now();
        const std::string copy =
            "ffmpeg -hide_banner -v error -i '" + path + "' -map 0 -c copy -f null -";
        if (std::system(copy.c_str()) != 0) return 1;
        theirs.push_back(Seconds(std::chrono::steady_clock::now() - ffStart));
    }
    // Sorted for the medians taken at index size / 2: index 1 for three runs, the slower of the
    // two for two runs.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // Decimal megabytes. Both rates divide this same size, so the ratio is also ffmpeg's time over
    // ours: 600 MB in 0.5 s against 1 s is 1200 over 600, or 2.00.
    const double mb = static_cast<double>(bytes) / 1e6;
    const double oursRate = mb / ours[ours.size() / 2], theirsRate = mb / theirs[theirs.size() / 2];
    std::printf("file %.1f MB, %" PRId64 " content packages, %" PRId64 " pictures\n", mb, packages,
                pictures);
    std::printf("stream parser + H.264 wrapper: %.1f MB/s\n", oursRate);
    std::printf("ffmpeg -c copy -f null:        %.1f MB/s\n", theirsRate);
    std::printf("ratio %.2f\n", oursRate / theirsRate);
    return 0;
}
