// The video handler driven the way the job run loop drives it, over the
// H.264 decoder plug-in (object 86, libavcodec) and ffmpeg-made streams;
// ffmpeg and ffprobe read back what it emits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>

#include "contract/job_results.h"
#include "contract/video_decoder.h"
#include "framework/media/zel_metadata.h"
#include "jobengine/scc_source.h"
#include "jobengine/tests/video_handler_support.h"
#include "testing/plugins/h264_decoder/h264_decoder.h"

namespace {

using namespace video_test;

class VideoHandlerTest : public ::testing::Test {
protected:
    VideoHandlerTest() { LoadPlugins(); }

    // An Annex B stream made by ffmpeg from a lavfi graph.
    std::string Make(const std::string& name, const std::string& graph,
                     const std::string& options = "-bf 0") {
        const std::string path = folder.Join(name);
        Shell("ffmpeg -v error -y -f lavfi -i " + kelix_test::Quote(graph) +
              " -pix_fmt yuv420p -c:v libx264 -g 25 " + options + " -f h264 " +
              kelix_test::Quote(path));
        return path;
    }

    Outcome Run(const std::vector<Entry>& entries, const JobOptions& options,
                const std::string& file) {
        recorder.object->frames.clear();
        return RunJob(handler.object, recorder.object, entries, options, file);
    }

    std::string Written(const std::string& name) {
        std::string bytes;
        for (const Frame& frame : recorder->frames)
            bytes.append(frame.video.begin(), frame.video.end());
        const std::string path = folder.Join(name);
        EXPECT_TRUE(kelix_test::WriteFile(path, bytes));
        return path;
    }

    kelix_test::TempFolder folder{"kelix_videohandler"};
    Held<MUDVIDEOHANDLER> handler{MUDVIDEOHANDLER::Create()};
    Held<FrameRecorder> recorder{new FrameRecorder()};
};

// The metadata of a frame's user-data SEI message.
bool ReadMessage(const Bytes& video, KELIX::ZELMETADATA* metadata,
                 std::uint32_t* payloadLength = nullptr) {
    H264SUPPORT::UserDataSei found;
    if (!H264SUPPORT::FindUserDataSei(video.data(), static_cast<std::uint32_t>(video.size()),
                                      &found))
        return false;
    if (payloadLength != nullptr) *payloadLength = found.payloadLength;
    metadata->DecodeUserData(found.payload, found.payloadLength);
    return true;
}

std::ptrdiff_t Count(const std::string& text, const char* pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                         std::sregex_iterator());
}

TEST_F(VideoHandlerTest, GeneratedMessagesPassFfmpegAndASecondPassKeepsThem) {
    const std::string in = Make("in.264", "testsrc2=s=1280x720:r=25:d=10", "");
    const std::vector<Bytes> units = AccessUnits(kelix_test::ReadFile(in));
    ASSERT_EQ(units.size(), 250u);
    const Outcome first = Run(VideoEntries(units), JobOptions{}, in);
    EXPECT_EQ(first.open, 0);
    EXPECT_TRUE(first.puts.empty());
    EXPECT_EQ(first.latched, 0);
    EXPECT_EQ(first.close, 0);
    ASSERT_EQ(recorder->frames.size(), 250u);
    int withStatistics = 0;
    for (std::size_t i = 0; i < recorder->frames.size(); ++i) {
        const Frame& frame = recorder->frames[i];
        KELIX::ZELMETADATA metadata;
        std::uint32_t length = 0;
        ASSERT_TRUE(ReadMessage(frame.video, &metadata, &length)) << i;
        std::uint32_t number = 0;
        ASSERT_TRUE(metadata.GetFrameNumber(number));
        EXPECT_EQ(number, i);
        KELIX::TIMECODEENTRY timecode;
        ASSERT_TRUE(metadata.GetTimecode(0, timecode));
        const int frames = static_cast<int>(i);
        EXPECT_EQ(timecode.timecode, Bcd(0, 0, frames / 25, frames % 25)) << i;
        EXPECT_EQ(frame.timecode, BigEndian(timecode.timecode)) << i;
        // The side data carries what the message carries.
        EXPECT_EQ(frame.userData.size(), length) << i;
        std::uint8_t planes[9];
        if (metadata.GetPlaneStatistics(planes)) {
            ++withStatistics;
            ASSERT_TRUE(frame.hasStatistics) << i;
            for (int p = 0; p < 3; ++p)
                for (int s = 0; s < 3; ++s)
                    EXPECT_EQ(frame.statistics[p * 3 + s], planes[s * 3 + p]) << i;
        }
        // Every start code has four bytes.
        std::uint32_t position = 0, header = 0;
        while (H264SUPPORT::FindStartCode(
            frame.video.data(), static_cast<std::uint32_t>(frame.video.size()), &position, &header))
            EXPECT_EQ(header, 5u) << i;
    }
    // B-frames leave the decoder after the later-sent frames they refer to:
    // a frame already out when its picture comes keeps no statistics, every
    // other picture finds its frame.
    EXPECT_GE(withStatistics, 125);
    const std::string out = Written("out.264");
    const std::string trace = Shell("ffmpeg -hide_banner -i " + kelix_test::Quote(out) +
                                    " -c copy -bsf:v trace_headers -f null -");
    EXPECT_EQ(trace.find("arning"), std::string::npos) << trace.substr(0, 2000);
    EXPECT_EQ(Count(trace, "uuid_iso_iec_11578\\[0\\] +[01]+ = 86\\b"), 250);
    EXPECT_EQ(Count(trace, "uuid_iso_iec_11578\\[15\\] +[01]+ = 185\\b"), 250);
    EXPECT_EQ(Count(trace, "last_payload_type_byte +[01]+ = 5\\b"), 251);
    const std::string frames = Shell(
        "ffprobe -v error -count_frames -select_streams v:0 "
        "-show_entries stream=nb_read_frames -of csv=p=0 " +
        kelix_test::Quote(out));
    EXPECT_EQ(std::atoi(frames.c_str()), 250);
    EXPECT_EQ(Shell("ffmpeg -v error -i " + kelix_test::Quote(in) + " -f framemd5 -"),
              Shell("ffmpeg -v error -i " + kelix_test::Quote(out) + " -f framemd5 -"));

    // A second pass: the first frame carries a message, so every message
    // stays as it is and nothing is decoded.
    std::vector<Frame> firstFrames = recorder->frames;
    std::vector<Bytes> again;
    for (const Frame& frame : firstFrames) again.push_back(frame.video);
    const Outcome second = Run(VideoEntries(again), JobOptions{}, in);
    EXPECT_EQ(second.close, 0);
    ASSERT_EQ(recorder->frames.size(), 250u);
    for (std::size_t i = 0; i < 250; ++i) {
        EXPECT_EQ(recorder->frames[i].video, firstFrames[i].video) << i;
        EXPECT_EQ(recorder->frames[i].timecode, firstFrames[i].timecode) << i;
        EXPECT_EQ(recorder->frames[i].hasStatistics, firstFrames[i].hasStatistics) << i;
    }
}

TEST_F(VideoHandlerTest, StatisticsOfFlatAndRampFramesMatchSignalStats) {
    const struct {
        const char* what;
        const char* graph;
    } cases[] = {
        {"flat grey", "color=c=0x5A5A5A:s=640x360:r=25:d=0.4"},
        {"horizontal ramp", "nullsrc=s=640x360:r=25:d=0.4,geq=lum='X*255/W':cb=128:cr=128"},
        {"vertical ramp", "nullsrc=s=500x270:r=25:d=0.4,geq=lum='Y*200/H+20':cb=90:cr=160"},
    };
    for (const auto& c : cases) {
        const std::string in = Make("stats.264", c.graph);
        std::string text;
        ASSERT_EQ(kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(in) +
                                             " -vf signalstats,metadata=print:file=- -f null - "
                                             "2>/dev/null",
                                         &text),
                  0);
        std::vector<double> means;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const std::string key = "lavfi.signalstats.YAVG=";
            if (line.rfind(key, 0) == 0) means.push_back(std::stod(line.substr(key.size())));
        }
        const Outcome outcome =
            Run(VideoEntries(AccessUnits(kelix_test::ReadFile(in))), JobOptions{}, in);
        EXPECT_EQ(outcome.close, 0) << c.what;
        ASSERT_EQ(recorder->frames.size(), means.size()) << c.what;
        for (std::size_t i = 0; i < means.size(); ++i) {
            const Frame& frame = recorder->frames[i];
            ASSERT_TRUE(frame.hasStatistics) << c.what << " " << i;
            const double expected = std::round(means[i] * 100.0 / 255.0);
            EXPECT_LE(std::abs(frame.statistics[1] - expected), 1.0) << c.what << " " << i;
            if (i > 0)
                for (int p = 0; p < 3; ++p) EXPECT_EQ(frame.statistics[p * 3], 100u) << c.what;
            KELIX::ZELMETADATA metadata;
            ASSERT_TRUE(ReadMessage(frame.video, &metadata));
            std::uint8_t planes[9];
            ASSERT_TRUE(metadata.GetPlaneStatistics(planes));
            for (int p = 0; p < 3; ++p)
                for (int s = 0; s < 3; ++s)
                    EXPECT_EQ(frame.statistics[p * 3 + s], planes[s * 3 + p]) << c.what;
        }
    }
}

TEST_F(VideoHandlerTest, DecodedPicturesGoOutFirstWhenAskedFor) {
    const std::string in = Make("deliver.264", "testsrc2=s=320x240:r=25:d=1");
    const std::vector<Bytes> units = AccessUnits(kelix_test::ReadFile(in));
    JobOptions options;
    options.deliver = true;
    const Outcome outcome = Run(VideoEntries(units), options, in);
    EXPECT_EQ(outcome.close, 0);
    ASSERT_EQ(recorder->frames.size(), units.size());
    for (const Frame& frame : recorder->frames) {
        EXPECT_EQ(frame.raw, 1);
        EXPECT_TRUE(frame.hasStatistics);
    }
}

// A decoder that never answers must not hang the job.
TEST_F(VideoHandlerTest, WaitsForTheDecoderAreBounded) {
    const std::string in = Make("bounded.264", "testsrc2=s=320x240:r=25:d=0.4");
    const std::vector<Bytes> units = AccessUnits(kelix_test::ReadFile(in));
    const struct {
        const char* mode;
        std::size_t frames;  // emitted
    } cases[] = {
        // The picture format never comes: the first frame gives up, the
        // rest go back unsent.
        {"formatless", 0},
        // The end of the stream never comes: Close gives up.
        {"silent", 10},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(setenv(testplugins::kH264DecoderModeVariable, c.mode, 1), 0);
        JobOptions options;
        options.waitSeconds = 1;
        const Outcome outcome = Run(VideoEntries(units), options, in);
        unsetenv(testplugins::kH264DecoderModeVariable);
        EXPECT_EQ(outcome.open, 0) << c.mode;
        EXPECT_EQ(outcome.latched, KelixResult::kRemuxInternal) << c.mode;
        EXPECT_EQ(recorder->frames.size(), c.frames) << c.mode;
        EXPECT_FALSE(handler->IsOpen()) << c.mode;
        // Every record went back to the source, else it would have run dry.
        EXPECT_EQ(outcome.sourceFinish, 0) << c.mode;
    }
    ASSERT_EQ(units.size(), 10u);
}

// A recorder whose first frame is held until the test lets it go: the
// decoder's thread waits there while the job's other pictures queue up.
class GatedRecorder : public FrameRecorder {
public:
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* side) override {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (!reached_) {
                reached_ = true;
                changed_.notify_all();
                // Let go in the end whatever the test does, so a fault fails and never hangs.
                changed_.wait_for(hold, std::chrono::seconds(60), [this] { return open_; });
            }
        }
        return FrameRecorder::OnSideData(type, index, start, end, side);
    }
    bool WaitUntilReached() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return reached_; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// A stopped job drops the pictures it had queued for decoding: with the
// decoder busy on its first picture and every other one queued, Drop and
// Close end it at once. No later picture is decoded into a frame (none gets
// its statistics), and every record goes back to the source.
TEST_F(VideoHandlerTest, AStopDropsThePicturesQueuedForDecoding) {
    const std::string in = Make("queued.264", "testsrc2=s=320x240:r=25:d=8");
    const std::vector<Entry> entries = VideoEntries(AccessUnits(kelix_test::ReadFile(in)));
    ASSERT_EQ(entries.size(), 200u);
    Held<GatedRecorder> gated{new GatedRecorder()};
    Held<IKelixAttributeSet> parameters{KelixParameterSet::Create()};
    Held<MUDSOURCE> source{MUDSOURCE::Create()};
    ASSERT_EQ(source->Open(in.c_str(), nullptr, 30, parameters.object,
                           new ScriptDemultiplexer(entries, MUDVIDEOHANDLER::kH264)),
              0);
    VIDEOCONFIG input;
    input.SetDimensions(0, 0);
    ASSERT_EQ(handler->Open(parameters.object, gated.object, MUDVIDEOHANDLER::kH264, 1, &input,
                            source.object, nullptr, 3, false),
              0);
    std::size_t queued = 0;
    while (KELIX::TYPEDSAMPLE* sample = source->NextSample()) {
        EXPECT_EQ(handler->PutVideo(sample), 0);
        ++queued;
    }
    EXPECT_EQ(queued, entries.size());
    ASSERT_TRUE(gated->WaitUntilReached()) << "the decoder delivered no picture";
    handler->Drop();
    gated->Open();
    EXPECT_EQ(handler->Close(), 0);
    EXPECT_FALSE(handler->IsOpen());
    // At most the picture the decoder had in hand went out.
    EXPECT_LE(gated->frames.size(), 1u);
    EXPECT_EQ(source->Finish(), 0);
    EXPECT_EQ(source->Close(), 0);
}

}  // namespace
