// Whole jobs through the job engine: ffmpeg-made inputs read by the
// libavformat and WAV readers, frames decoded by the test H.264 decoder for
// their statistics, outputs written by the dump multiplexer, whose record
// and stream are checked against ffmpeg's reading of the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobengine/mud_results.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "testing/plugins/md5.h"

namespace {

using namespace mudtest;

// One JSON line of the dump multiplexer's record, its fields as text.
struct Call {
    std::map<std::string, std::string> fields;
    std::string Text(const std::string& key) const {
        auto at = fields.find(key);
        return at != fields.end() ? at->second : "";
    }
    long long Number(const std::string& key) const {
        const std::string text = Text(key);
        return text.empty() ? -1 : std::stoll(text);
    }
    bool IsSample(int type) const { return Text("call") == "OnSample" && Number("type") == type; }
};

// Flat fields only (numbers and strings); nested values are skipped.
std::vector<Call> ReadRecord(const std::string& path) {
    std::vector<Call> calls;
    std::istringstream lines(kelix_test::ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        Call call;
        std::size_t at = 0;
        while ((at = line.find('"', at)) != std::string::npos) {
            const std::size_t keyEnd = line.find('"', at + 1);
            if (keyEnd == std::string::npos || keyEnd + 1 >= line.size() || line[keyEnd + 1] != ':')
                break;
            const std::string key = line.substr(at + 1, keyEnd - at - 1);
            std::size_t value = keyEnd + 2;
            std::size_t end;
            if (line[value] == '"') {
                end = line.find('"', value + 1);
                call.fields[key] = line.substr(value + 1, end - value - 1);
                ++end;
            } else {
                end = line.find_first_of(",}]", value);
                if (line[value] == '[') end = line.find(']', value) + 1;
                call.fields[key] = line.substr(value, end - value);
            }
            at = end;
        }
        calls.push_back(call);
    }
    return calls;
}

std::string Bcd(unsigned frame) {
    const unsigned count = 10 * 3600 * 25 + frame;
    const unsigned f = count % 25, s = count / 25;
    auto bcd = [](unsigned v) { return static_cast<char>(((v / 10) << 4) | (v % 10)); };
    return std::string{bcd(s / 3600), bcd(s / 60 % 60), bcd(s % 60), bcd(f)};
}

// The per-frame checksums of a file's first video stream.
std::vector<std::string> FrameMd5(const std::string& arguments) {
    std::string output;
    EXPECT_EQ(kelix_test::RunCommand(Ffmpeg(arguments + " -map 0:v -f framemd5 -"), &output), 0);
    std::vector<std::string> sums;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(' ') + 1));
    }
    return sums;
}

std::size_t CountOf(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

class JobRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadPlugins();
        folder = new kelix_test::TempFolder("kelix_mud_run");
        media = SharedMedia("run", &MakeMedia);
    }
    static void MakeMedia(const std::string& at) {
        auto Path = [&at](const std::string& name) { return kelix_test::Quote(at + "/" + name); };
        const std::string video = "-f lavfi -i testsrc2=size=1280x720:rate=25 ";
        const std::string tone = "-f lavfi -i sine=frequency=1000:sample_rate=";
        const std::string h264 = "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p ";
        Shell(Ffmpeg(video + tone + "48000 -t 10 -map 0:v -map 1:a " + h264 +
                     "-c:a pcm_s16le -ac 2 -timecode 10:00:00:00 " + Path("in.mov")));
        Shell(Ffmpeg(tone + "48000 -t 8 -ac 2 -c:a pcm_s16le " + Path("pad.wav")));
        Shell(Ffmpeg(tone + "44100 -t 1 -ac 2 -c:a pcm_s16le " + Path("cd.wav")));
        const std::string small = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
        Shell(Ffmpeg(small + tone +
                     "32000 -t 1 -map 0:v -map 1:a -c:v libx264 -preset "
                     "ultrafast -c:a pcm_s16le " +
                     Path("a32k.mov")));
        Shell(Ffmpeg(small + "-t 4 -c:v libx264 -preset ultrafast " + Path("short.mov")));
        Shell(Ffmpeg(small + "-t 12 -c:v libx264 -preset ultrafast -f mpegts " + Path("long.ts")));
        Shell(Ffmpeg(small + tone +
                     "48000 -t 1 -map 0:v -map 1:a -map 1:a -c:v libx264 -preset "
                     "ultrafast -c:a pcm_s16le -ac 2 " +
                     Path("two.mov")));
        Shell("mkdir -p " + Path("hls") + " && " +
              Ffmpeg(small +
                     "-t 4 -c:v libx264 -preset ultrafast -g 25 -f hls -hls_time 1 "
                     "-hls_playlist_type vod " +
                     Path("hls/index.m3u8")));
        Shell(Ffmpeg(small + tone +
                     "48000 -t 1 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
                     "-bf 0 -c:a pcm_s24le -ac 2 -timecode 10:00:00:00 -f mxf " +
                     Path("a.mxf")));
        std::string scc = "Scenarist_SCC V1.0\n\n";
        for (int second = 0; second < 10; ++second)
            scc += "10:00:0" + std::to_string(second) + ":00\t9420 9420 94ae 94ae c1c2\n\n";
        ASSERT_TRUE(kelix_test::WriteFile(at + "/caps.scc", scc));
    }
    static void TearDownTestSuite() { delete folder; }
    // Inputs from the shared media, outputs in the test's own folder.
    static std::string File(const std::string& name) { return media + "/" + name; }
    static std::string Out(const std::string& name) { return folder->Join(name); }

    // Initialise and Run a new job (fresh parameters) with the report
    // captured; Run's result.
    std::int32_t RunJob(const std::string& body, const std::string& record = "") {
        job = std::make_unique<Job>();
        if (!record.empty()) {
            std::remove(record.c_str());
            setenv("KELIX_TEST_MUX_RECORD", record.c_str(), 1);
        } else {
            unsetenv("KELIX_TEST_MUX_RECORD");
        }
        std::int32_t result = job->Initialise(JobText(body));
        if (result < 0) return result;
        std::FILE* stream = std::tmpfile();
        result = job->mud->Run(stream);
        std::rewind(stream);
        report.clear();
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) report.append(buffer, n);
        std::fclose(stream);
        return result;
    }

    static kelix_test::TempFolder* folder;
    static std::string media;
    std::unique_ptr<Job> job;
    std::string report;
};

kelix_test::TempFolder* JobRunTest::folder = nullptr;
std::string JobRunTest::media;

TEST_F(JobRunTest, MovThroughTheDumpMultiplexerKeepsEveryFrameWithTimecodeAndAudio) {
    const std::string record = Out("mov.jsonl");
    const std::string out = Out("out.h264");
    ASSERT_EQ(RunJob(Input("mov", File("in.mov")) + Output("mov", "file://" + out), record), 0)
        << report;
    EXPECT_NE(report.find("dimension: video 1280 720\n"), std::string::npos) << report;
    EXPECT_NE(report.find("framerate: video 25fps\n"), std::string::npos);
    EXPECT_NE(report.find("framerate: timecode 25fps\n"), std::string::npos);
    EXPECT_NE(report.find("summary: 250 frames in "), std::string::npos) << report;

    const std::vector<Call> calls = ReadRecord(record);
    // The sound comes on the demultiplexer's thread and the pictures on the
    // decoder's, so sound samples may fall anywhere between a frame's three.
    std::vector<const Call*> samples;
    long long audioBytes = 0;
    for (const Call& call : calls) {
        if (call.IsSample(2))
            audioBytes += call.Number("length");
        else if (call.Text("call") == "OnSample")
            samples.push_back(&call);
    }
    std::size_t frames = 0;
    std::set<long long> presented;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Call& sample = *samples[i];
        if (!sample.IsSample(1)) continue;
        // Each frame (in coded order) is followed by the timecode of its
        // presentation time and by its extra sample.
        ASSERT_LT(i + 2, samples.size());
        ASSERT_TRUE(samples[i + 1]->IsSample(3)) << "frame " << frames;
        const long long shown = sample.Number("start") / 400000;
        EXPECT_TRUE(presented.insert(shown).second) << "frame " << frames;
        EXPECT_EQ(samples[i + 1]->Text("md5"),
                  testplugins::Md5::Of(Bcd(static_cast<unsigned>(shown)).data(), 4))
            << "frame " << frames;
        EXPECT_EQ(samples[i + 1]->Number("start"), sample.Number("start"));
        EXPECT_TRUE(samples[i + 2]->IsSample(4)) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(frames, 250u);
    ASSERT_EQ(presented.size(), 250u);
    EXPECT_EQ(*presented.begin(), 0);
    EXPECT_EQ(*presented.rbegin(), 249);
    EXPECT_EQ(audioBytes, 480000LL * 2 * 2);

    // Every access unit carries the generated metadata SEI; the pictures
    // are the input's. The output is complete once the job is closed.
    job->mud->CloseJob();
    const std::string stream = kelix_test::ReadFile(out);
    const std::string identifier =
        "\x56\x77\xC2\x77\xF3\x58\x47\x48\x89\x97\x9F\x39\xEC\xFD\xF1\xB9";
    EXPECT_EQ(CountOf(stream, identifier), 250u);
    const std::vector<std::string> written = FrameMd5("-f h264 -i " + kelix_test::Quote(out));
    EXPECT_EQ(written.size(), 250u);
    EXPECT_EQ(written, FrameMd5("-i " + kelix_test::Quote(File("in.mov"))));
}

TEST_F(JobRunTest, WavInputIsPaddedWithSilenceAndCaptionsReachEveryFrame) {
    const std::string plain = Out("plain.jsonl");
    ASSERT_EQ(RunJob(Input("mov", File("in.mov")) + Output("mov", "file:///dev/null"), plain), 0)
        << report;
    const std::string record = Out("wav.jsonl");
    ASSERT_EQ(RunJob(Input("mov", File("in.mov")) + Input("wav", File("pad.wav")) +
                         Input("scc", File("caps.scc")) + Output("mov", "file:///dev/null"),
                     record),
              0)
        << report;
    long long wavFrames = 0, silence = 0;
    std::vector<long long> extras;
    for (const Call& call : ReadRecord(record)) {
        if (call.IsSample(4)) extras.push_back(call.Number("length"));
        if (!call.IsSample(2) || call.Number("index") != 1) continue;
        const long long frames = call.Number("length") / 4;
        wavFrames += frames;
        // Silence follows on from the file's last (inclusive) end.
        if (call.Number("start") >= 80000000 - 1) silence += frames;
    }
    EXPECT_EQ(wavFrames, 480000);
    EXPECT_EQ(silence, 96000);
    // The captions add a caption packet to every frame's extra data.
    std::vector<long long> plainExtras;
    for (const Call& call : ReadRecord(plain))
        if (call.IsSample(4)) plainExtras.push_back(call.Number("length"));
    ASSERT_EQ(extras.size(), 250u);
    ASSERT_EQ(plainExtras.size(), 250u);
    for (std::size_t i = 0; i < extras.size(); ++i)
        EXPECT_GT(extras[i], plainExtras[i]) << "frame " << i;
}

TEST_F(JobRunTest, FrameLimitsAndFormatChecks) {
    using namespace KelixResult;
    const std::string null = Output("null", "file:///dev/null");
    const std::string fast = "<h264processing>disabled</h264processing>";
    const struct {
        const char* name;
        std::string body;
        std::int32_t code;
        const char* line;
    } cases[] = {
        {"job frame count on an unknown total",
         Input("hls", File("long.ts")) + null + fast + "<framecount>250</framecount>", kOk,
         "summary: 250 frames in "},
        {"known total below the job's frame count",
         Input("mov", File("short.mov")) + null + fast + "<framecount>250</framecount>", kOk,
         "summary: 100 frames in "},
        {"HLS presentation to its end", Input("hls", File("hls/index.m3u8")) + null + fast, kOk,
         "summary: 100 frames in "},
        {"MXF with timecode and 24-bit audio", Input("mxf", File("a.mxf")) + null + fast, kOk,
         "framerate: timecode 25fps\nstatus: 25 frames read; ending the outputs\nsummary: 25 "
         "frames in "},
        {"exactly one frame",
         Input("mov", File("short.mov")) + null + fast + "<framecount>1</framecount>", kOk,
         "summary: 1 frame in "},
        {"32 kHz main audio", Input("mov", File("a32k.mov")) + null + fast, kRemuxBadMainAudio,
         "framerate: video 25fps\n"},
        {"44.1 kHz WAV beside 48 kHz audio",
         Input("mov", File("two.mov")) + Input("wav", File("cd.wav")) + null + fast,
         kRemuxBadWavFormat, nullptr},
        {"job video type other than the source's",
         Input("mov", File("short.mov")) + null + "<videotype>mpeg2</videotype>",
         kRemuxBadMainVideo, nullptr},
        {"main source without video", Input("mxfopatom", File("pad.wav")) + null,
         kRemuxBadDimensions, "error: missing video dimensions\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunJob(c.body), c.code) << c.name << "\n" << report;
        if (c.line != nullptr)
            EXPECT_NE(report.find(c.line), std::string::npos) << c.name << "\n" << report;
    }
    // The known total replaced the job's larger frame count, and progress
    // lines (when a second passed) carry both numbers.
    ASSERT_EQ(
        RunJob(Input("mov", File("short.mov")) + null + fast + "<framecount>250</framecount>"), 0);
    std::int32_t count = 0;
    ASSERT_TRUE(job->mud->FrameCount(count));
    EXPECT_EQ(count, 100);
    EXPECT_EQ(report.find("frames/second"), report.rfind("frames/second"));
}

// A stop and the putting of a job's outputs in place exclude each other: a job
// stopped before (or while) it runs ends with the abort's code and puts no
// output in place, however its loop ended; once a run has put its outputs in
// place a stop is too late and says so, so the caller does not report one.
TEST_F(JobRunTest, AStopAndTheOutputsPuttingInPlaceExcludeEachOther) {
    const std::string body = Input("mov", File("short.mov")) +
                             "<h264processing>disabled</h264processing><framecount>5</framecount>";
    const std::string stopped = Out("stopped.h264");
    job = std::make_unique<Job>();
    ASSERT_EQ(job->Initialise(JobText(body + Output("mov", "file://" + stopped))), 0);
    EXPECT_TRUE(job->mud->RequestStop());
    std::FILE* stream = std::tmpfile();
    EXPECT_EQ(job->mud->Run(stream), KelixResult::kGenericAborted);
    std::fclose(stream);
    EXPECT_TRUE(job->mud->StopRequested());
    EXPECT_TRUE(job->mud->RequestStop());
    EXPECT_FALSE(std::filesystem::exists(stopped));
    // What it wrote beside the target goes once the job lets go of it.
    job->mud->CloseJob();
    EXPECT_FALSE(std::filesystem::exists(stopped + ".new"));

    const std::string finished = Out("finished.h264");
    ASSERT_EQ(RunJob(body + Output("mov", "file://" + finished)), 0) << report;
    EXPECT_TRUE(std::filesystem::exists(finished));
    EXPECT_FALSE(job->mud->RequestStop());
    EXPECT_FALSE(job->mud->StopRequested());
}

// A stop that comes while the loop waits for an input that stalls (a pipe that gave half
// a file and then nothing) ends the job as a stop, not as the input's time-out that ends
// the wait.
TEST_F(JobRunTest, AStopWhileTheInputStallsEndsAsAStop) {
    const std::string pipe = Out("stalled.ts");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string bytes = kelix_test::ReadFile(File("long.ts"));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string half = bytes.substr(0, bytes.size() / 2 / 188 * 188);
        for (std::size_t at = 0; at < half.size();) {
            const ssize_t n = ::write(fd, half.data() + at, half.size() - at);
            if (n <= 0) break;
            at += std::size_t(n);
        }
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(fd);
    });
    job = std::make_unique<Job>();
    ASSERT_EQ(job->Initialise(JobText(Input("hls", pipe, "<timeout>4</timeout>") +
                                      "<h264processing>disabled</h264processing>" +
                                      Output("mov", "file://" + Out("stalled.h264")))),
              0);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        job->mud->RequestStop();
    });
    std::FILE* stream = std::tmpfile();
    const std::int32_t result = job->mud->Run(stream);
    std::fclose(stream);
    stopper.join();
    done = true;
    writer.join();
    EXPECT_EQ(result, KelixResult::kGenericAborted);
    EXPECT_FALSE(std::filesystem::exists(Out("stalled.h264")));
}

TEST_F(JobRunTest, AudioTrackModeSetsTheTrackFlags) {
    const struct {
        const char* mode;
        const char* modes;
        const char* flags;
    } cases[] = {
        {"alltracks", "0,0", "1,1"},
        {"onetrack", "1,1", "1,0"},
    };
    for (const auto& c : cases) {
        const std::string record = Out(std::string(c.mode) + ".jsonl");
        ASSERT_EQ(RunJob(Input("mov", File("two.mov")) + Output("mov", "file:///dev/null") +
                             "<h264processing>disabled</h264processing><audiotrackmode>" + c.mode +
                             "</audiotrackmode>",
                         record),
                  0)
            << report;
        const std::string text = kelix_test::ReadFile(record);
        const std::size_t initialise = text.find("\"call\":\"Initialise\"");
        ASSERT_NE(initialise, std::string::npos);
        const std::string line = text.substr(initialise, text.find('\n', initialise) - initialise);
        std::string modes, flags;
        for (std::size_t at = line.find("\"mode\":"); at != std::string::npos;
             at = line.find("\"mode\":", at + 1)) {
            modes += (modes.empty() ? "" : ",") + line.substr(at + 7, 1);
            const std::size_t flag = line.find("\"flag\":", at);
            flags += (flags.empty() ? "" : ",") + line.substr(flag + 7, 1);
        }
        EXPECT_EQ(modes, c.modes) << c.mode << ": " << line;
        EXPECT_EQ(flags, c.flags) << c.mode << ": " << line;
        job->mud->CloseJob();
    }
}

}  // namespace
