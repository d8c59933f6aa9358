// TS demux and parse alone: a 1920x1080p25 H.264 + AAC rendition (10 minutes by default)
// made on tmpfs, its segments loaded and held in memory, then streamed through the
// transport-stream manager without pacing (video, then audio), samples counted and
// released; against `ffmpeg -i rendition.m3u8 -c copy -f null -` on the same files.
// Prints MB/s of both and the ratio (ffmpeg's time / ours).
//   ts_demux [--seconds=600] [--runs=3]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "importer/front/property_bag.h"
#include "importer/sources/download_manager.h"
#include "importer/sources/session_manager.h"
#include "importer/sources/ts_stream_manager.h"
#include "toolkit/stream_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first matching argument wins. The prefix includes the equals sign, so a bare "--runs" is
// passed over and the fallback applies, while "--runs=5" gives 5.0. The text after the sign must
// start with a number, or std::stod throws.
double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) == 0) return std::stod(a.substr(prefix.size()));
    }
    return fallback;
}

// The command goes through the shell, which the callers need for cd, &&, wildcards and
// redirection. Any status other than 0 is a failure, and the command is printed so that it can be
// repeated by hand.
bool Run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

// Counts samples and bytes; buffers come from a pool and go back when released.
class Counter : public TK::MessageQueue {
public:
    Counter() : pool_(TK::StreamBufferPool_Impl::Create()) {
        pool_->AddBuffers(16, 1 << 20, 16, 0);
        pool_->SetGrowth(2, 8, 1 << 20, 16, 0);
    }
    // What p1 points to depends on the message type, so each cast below is valid only under its
    // own type check. Every message is reported as handled, including types that are not counted.
    bool InterceptMessage(bool, std::int32_t type, std::uint64_t p1, std::uint64_t,
                          std::uint32_t* result) override {
        if (type == HLS::MSG_STREAM_NEED_BUFFER) {
            // Here p1 is the address of the sender's handle, and the pool fills it in place.
            pool_->GetBuffer(*reinterpret_cast<TK::StreamBuffer_Impl::Handle*>(p1));
        } else if (type == HLS::MSG_STREAM_SAMPLE) {
            const auto* record = reinterpret_cast<const HLS::StreamSampleRecord*>(p1);
            // The end marker is tested first: it is not a sample, so it adds nothing to the counts
            // and its buffer is not touched.
            if (record->IsEndOfStream()) {
                ended.store(true);
            } else {
                ++samples;
                // Only the length is read and no handle is kept, so the counter itself holds no
                // buffer back from the pool.
                bytes += record->buffer->Length();
            }
        } else if (type == HLS::MSG_STREAM_SEGMENT_ERROR) {
            // This handler gives up the error object here, so p1 must not be used after this call.
            reinterpret_cast<HLS::StreamSegmentError*>(p1)->Release();
            ++errors;
        }
        if (result) *result = 0x20000000u;
        return true;
    }
    // Atomic because main polls it while messages arrive. Samples and bytes are plain: they are
    // written before this flag is set, so a thread that has seen it true also sees what was
    // counted up to then.
    std::atomic<bool> ended{false};
    std::uint64_t samples = 0;
    std::uint64_t bytes = 0;
    int errors = 0;

private:
    TK::StreamBufferPool_Impl::Handle pool_;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = int(Option(argc, argv, "seconds", 600));
    const int runs = std::max(1, int(Option(argc, argv, "runs", 3)));
    // The duration is part of the name, so renditions of different lengths live side by side, and
    // a later run of the same length finds its playlist and skips the encoding.
    const std::string folder = "/dev/shm/kelix_ts_demux_" + std::to_string(seconds);
    std::filesystem::create_directories(folder);
    const std::string playlist = folder + "/rendition.m3u8";
    if (!std::filesystem::exists(playlist)) {
        std::printf("making %d s of 1920x1080p25 H.264 + AAC in %s\n", seconds, folder.c_str());
        // A key frame every 50 frames at 25 frames per second falls every 2 s, matching the 2 s
        // segment length, so cuts can land on key frames. The default 600 s gives about 300
        // segments.
        if (!Run("cd " + folder +
                 " && ffmpeg -nostdin -hide_banner -v error -y "
                 "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 "
                 "-t " +
                 std::to_string(seconds) +
                 " -c:v libx264 -preset ultrafast -b:v 4M -g 50 -bf 2 -c:a aac -ac 2 "
                 "-f hls -hls_playlist_type vod -hls_time 2 -hls_segment_filename 'seg_%05d.ts' "
                 "rendition.m3u8")) {
            return 1;
        }
        // Video and audio both point at the same rendition, so each pass reads the same
        // multiplexed segments and picks its own stream out of them.
        std::ofstream(folder + "/master.m3u8")
            << "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a\",URI=\"rendition."
               "m3u8\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=4200000,FRAME-RATE=25.000,AUDIO=\"aud\"\n"
               "rendition.m3u8\n";
    }
    // Summed before this run writes joined.ts, whose extension would make the same bytes count
    // twice.
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".ts") total += entry.file_size();
    }
    // Decimal megabytes of 1000000 bytes, not MiB.
    const double megabytes = double(total) / 1e6;

    // The playlist as the issue names it, and its segments joined into one file, which
    // spares ffmpeg the per-segment opening and shows its demuxer alone.
    const std::string joined = folder + "/joined.ts";
    // The shell expands the pattern in name order, and the zero-padded five-digit numbers make
    // that the playback order.
    if (!Run("cat " + folder + "/seg_*.ts > " + joined)) return 1;
    // Gives the fastest of the runs, including the start of the ffmpeg process. A failure returns
    // -1, which no measured time can be.
    auto ffmpeg_best = [&](const std::string& input) {
        double best = 1e30;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            if (!Run("ffmpeg -nostdin -v error -i " + input + " -c copy -f null -")) return -1.0;
            best = std::min(best, Seconds(start));
        }
        return best;
    };
    const double ffmpeg_playlist = ffmpeg_best(playlist);
    const double ffmpeg_joined = ffmpeg_best(joined);
    std::filesystem::remove(joined);
    // Checked only after the joined file is removed, so a failed run does not leave it taking up
    // memory.
    if (ffmpeg_playlist < 0 || ffmpeg_joined < 0) return 1;

    PropertyBag bag;
    HLS::_CURLDownloader downloader;
    if (downloader.Start(bag) != HLS::kDownloadSuccess) return 1;
    HLS::CountedRef<HLS::DownloadManager_Impl> download;
    if (downloader.GetDownloadManager(*HLS::MakeURI("file://" + folder + "/master.m3u8"),
                                      download) != HLS::kDownloadSuccess) {
        std::fprintf(stderr, "no download manager\n");
        return 1;
    }
    // The type and name pick the stream in GetSessionManager. The best time starts at 1e30 so that
    // the first run always replaces it.
    struct Pass {
        const char* what;
        std::int32_t type;
        const char* name;
        double best = 1e30;
        std::uint64_t samples = 0;
    } passes[] = {{"video", 2, "Vn0"}, {"audio", 1, "An00"}};
    for (Pass& pass : passes) {
        HLS::SessionManager_Impl* raw = nullptr;
        if (download->GetSessionManager(pass.type, pass.name, raw) != HLS::kDownloadSuccess) {
            return 1;
        }
        HLS::CountedRef<HLS::SessionManager_Impl> session(raw);
        if (session->Open() != HLS::kDownloadSuccess) return 1;
        // Every segment loaded and held before the clock starts.
        auto holder = session->CreateClient();
        std::vector<HLS::SegmentRef_Env> held;
        // Each step asks for the segment at the end of the last one: a segment from 0 lasting 2 s
        // leads to a request at 2. A missing segment or a duration of 0 or less stops the walk,
        // which could otherwise ask for the same time forever.
        for (double t = 0; t < session->GetDuration();) {
            HLS::SegmentRef_Env segment;
            holder->SegmentAt(segment, t);
            if (!segment || segment->duration <= 0) break;
            t = segment->start_time + segment->duration;
            held.push_back(segment);
        }
        for (int i = 0; i < runs; ++i) {
            // A new counter for each run starts with zero counts and a clear end flag. It is
            // declared before the manager is made and outlives it, since the manager is given its
            // address.
            Counter owner;
            session->AddRef();
            auto* manager = new HLS::_TS_StreamManager_Impl(
                session.Get(), HLS::kStreamPrepare | HLS::kStreamNoPacing);
            // Paired with the Release below, after Stop.
            manager->AddRef();
            const auto start = Clock::now();
            std::uint32_t result = 0;
            manager->Start(result, &owner, true);
            // A start that did not succeed skips the wait. Otherwise the end is noticed at the
            // next poll, so the measured time can include one sleep of 200 microseconds or a
            // little more.
            while (result == HLS::kStreamSuccess && !owner.ended.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // Read before Stop, so that shutting the manager down is not counted.
            pass.best = std::min(pass.best, Seconds(start));
            pass.samples = owner.samples;
            manager->Stop();
            manager->Release();
            if (result != HLS::kStreamSuccess || owner.errors != 0) {
                std::fprintf(stderr, "%s pass failed: 0x%08X\n", pass.what, result);
                return 1;
            }
        }
    }
    downloader.Stop();

    std::printf("rendition: %.1f MB in %llu video and %llu audio samples\n", megabytes,
                (unsigned long long)passes[0].samples, (unsigned long long)passes[1].samples);
    std::printf("ffmpeg -c copy -f null, playlist:    %.3f s  %.1f MB/s (both streams)\n",
                ffmpeg_playlist, megabytes / ffmpeg_playlist);
    std::printf("ffmpeg -c copy -f null, joined file: %.3f s  %.1f MB/s (both streams)\n",
                ffmpeg_joined, megabytes / ffmpeg_joined);
    // Each pass walks the whole rendition for one stream, while ffmpeg handles both streams in one
    // go, so the passes are added for a fair comparison. With 0.6 s for ffmpeg and passes of 0.2
    // and 0.1 s, the ratio is 2.00.
    const double both = passes[0].best + passes[1].best;
    for (const Pass& pass : passes) {
        // The whole size is used for a single pass too, because the audio pass also has to read
        // through the video packets.
        std::printf("TS manager, %s pass:  %.3f s  %.1f MB/s\n", pass.what, pass.best,
                    megabytes / pass.best);
    }
    std::printf("TS manager, both passes: %.3f s  %.1f MB/s\n", both, megabytes / both);
    std::printf("ratio against the playlist: %.2f; against the joined file: %.2f\n",
                ffmpeg_playlist / both, ffmpeg_joined / both);
    return 0;
}
