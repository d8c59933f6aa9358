/*
 * Drives one video job from a prepared script and records what comes out, so that a test can
 * compare frames and result codes. AccessUnits cuts a stream, VideoEntries gives the pieces times,
 * and RunJob feeds them through a ScriptDemultiplexer and a MUDSOURCE to the handler. The handler
 * answers through FrameRecorder, where OnSideData opens a frame and the OnSample calls after it
 * fill that frame. Result codes come back in an Outcome, while the frames stay in the recorder.
 */
#pragma once

// What the video handler's tests share: H.264 access units of an ffmpeg-made
// stream, a demultiplexer that hands out prepared records, a recorder of the
// four samples of every emitted frame, and the run loop's order of calls.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "contract/sample_config.h"
#include "formats/avc/h264_support.h"
#include "framework/core/plugin_list.h"
#include "framework/media/parameter_set.h"
#include "jobengine/mud_source.h"
#include "jobengine/mud_video_handler.h"
#include "testing/plugins/test_demultiplexers.h"
#include "testing/support/held.h"
#include "testing/support/test_support.h"

namespace video_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Access units of an Annex B stream: a new one begins at the first non-slice
// unit after a slice, or at a slice whose first_mb_in_slice is 0.
inline std::vector<Bytes> AccessUnits(const std::string& stream) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data());
    const auto length = static_cast<std::uint32_t>(stream.size());
    std::vector<std::uint32_t> starts;
    std::uint32_t position = 0, header = 0;
    bool sliceSeen = false;
    while (const std::uint8_t* start =
               H264SUPPORT::FindStartCode(data, length, &position, &header)) {
        // header counts the start code and the NAL header byte: for 00 00 01 65 it is 4, and
        // start[3] & 0x1F gives 5, an IDR slice. position then stands on the first byte after that
        // header.
        const int type = start[header - 1] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // first_mb_in_slice is Exp-Golomb coded and 0 is the single bit 1, so the top bit alone
        // tells. The length check keeps a unit that ends after its header from being read past the
        // end.
        const bool firstSlice = slice && position < length && (data[position] & 0x80);
        // Parameter sets and SEI ahead of a slice stay in its unit, as sliceSeen is false until
        // the slice comes. For SPS, PPS, first slice, later slice, SPS the cuts fall at the two
        // SPS units only.
        if (starts.empty() || (sliceSeen && (!slice || firstSlice))) {
            starts.push_back(static_cast<std::uint32_t>(start - data));
            sliceSeen = false;
        }
        sliceSeen = sliceSeen || slice;
    }
    std::vector<Bytes> units;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : length;
        units.emplace_back(data + starts[i], data + end);
    }
    return units;
}

// BCD hours, minutes, seconds, frames packed with hours on top.
inline std::uint32_t Bcd(int h, int m, int s, int f) {
    // Each value must lie in 0 to 99 to fit its byte: 24 gives 2 * 16 + 4 = 0x24, so Bcd(1, 2, 3,
    // 24) is 0x01020324.
    auto b = [](int v) { return static_cast<std::uint32_t>((v / 10) * 16 + v % 10); };
    return b(h) << 24 | b(m) << 16 | b(s) << 8 | b(f);
}

inline Bytes BigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

inline std::string Shell(const std::string& command) {
    std::string text;
    // Standard error joins the text, so a failing command shows its own message in the test's
    // output. EXPECT lets the test go on, and the text is returned even then.
    EXPECT_EQ(kelix_test::RunCommand(command + " 2>&1", &text), 0) << command << "\n" << text;
    return text;
}

// One record the demultiplexer hands out.
struct Entry {
    std::int32_t type = 1;  // 1 video, 3 timecode, 4 extra
    std::int64_t start = 0;
    std::int64_t end = 0;
    Bytes bytes;
};

// Video records of access units, one frame period (100 ns units) apart.
inline std::vector<Entry> VideoEntries(const std::vector<Bytes>& units,
                                       std::int64_t period = 400000) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Times follow the order of the units in the stream. With the default period of 40 ms (25
        // frames a second), unit 2 runs from 800000 to 1200000.
        const auto start = static_cast<std::int64_t>(i) * period;
        entries.push_back(Entry{1, start, start + period, units[i]});
    }
    return entries;
}

// Hands out the prepared records in order (the file it opens is only read).
class ScriptDemultiplexer : public testplugins::DEMULTIPLEXERBASE {
public:
    ScriptDemultiplexer(std::vector<Entry> entries, std::int32_t videoType)
        : entries_(std::move(entries)), videoType_(videoType) {
        extraType_ = 1;
    }
    // Closes while entries_ and the overrides below still exist; once the base destructor runs, a
    // virtual call no longer reaches them.
    ~ScriptDemultiplexer() override { Close(); }
    std::int32_t GetVideo(std::int32_t* type, std::int32_t* frameRate,
                          ICodecVideoConfig* config) override {
        if (type != nullptr) *type = videoType_;
        if (frameRate != nullptr) *frameRate = 1;
        if (config != nullptr) config->Reset();
        return 0;
    }

private:
    std::int32_t Load(const std::string&, const std::string&) override { return 0; }
    bool Next(KELIX::TYPEDSAMPLE* record) override {
        // False marks the end of the script. next_ moves on before the payload is copied, so a
        // record whose copy fails is not offered again.
        if (next_ >= entries_.size()) return false;
        const Entry& e = entries_[next_++];
        record->Set(e.type, 0, e.start, e.end, false);
        // An entry without bytes is a valid record, so it counts as handed out whatever Assign
        // answers for a length of 0.
        return record->body.payload.Assign(reinterpret_cast<const char*>(e.bytes.data()),
                                           e.bytes.size()) ||
               e.bytes.empty();
    }
    std::vector<Entry> entries_;
    std::size_t next_ = 0;
    std::int32_t videoType_;
};

// One emitted frame: its side data and the three samples after it.
struct Frame {
    std::int64_t start = 0;
    Bytes video;
    Bytes timecode;
    Bytes extra;
    bool hasStatistics = false;
    std::uint32_t statistics[9] = {};
    bool hasTimecode = false;
    std::uint32_t sideTimecode = 0;
    Bytes userData;
    Bytes captions;  // the side data's caption packet
    int raw = 0;     // decoded pictures delivered before it
};

// mutex_ guards the frames and the raw count between callbacks. A direct read of frames takes no
// lock, so it must not overlap a callback.
class FrameRecorder : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start, std::int64_t,
                          const void* data, std::uint64_t length) override {
        std::lock_guard<std::mutex> hold(mutex_);
        EXPECT_EQ(index, 0u);
        // Only the newest frame takes samples. A sample that comes before any side data, or with
        // another start time, fails the test and is refused with -1.
        if (frames.empty() || frames.back().start != start) {
            ADD_FAILURE() << "sample of type " << type << " without its side data";
            return -1;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        Bytes copy = length != 0 ? Bytes(bytes, bytes + length) : Bytes();
        if (type == 1) frames.back().video = std::move(copy);
        if (type == 3) frames.back().timecode = std::move(copy);
        if (type == 4) frames.back().extra = std::move(copy);
        // failAt counts from 0: with failAt 2 the third frame's video gets the failure code. The
        // bytes are stored before that, so the refused sample still shows in frames.
        return failAt >= 0 && frames.size() == static_cast<std::size_t>(failAt) + 1 && type == 1
                   ? failure
                   : 0;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t, std::int64_t start, std::int64_t,
                            ICodecSampleConfig* side) override {
        std::lock_guard<std::mutex> hold(mutex_);
        EXPECT_EQ(type, 1u);
        Frame frame;
        frame.start = start;
        // Pictures counted since the previous side data go to this frame: three raw deliveries
        // give raw 3, and the count starts again at 0. Those after the last frame show in no
        // frame.
        frame.raw = pendingRaw_;
        pendingRaw_ = 0;
        const void* data = nullptr;
        std::uint64_t length = 0;
        // Statistics of another size than the nine values are left out, and hasStatistics stays
        // false.
        if (side->GetSampleStatistics(data, length) && length == sizeof frame.statistics) {
            std::memcpy(frame.statistics, data, length);
            frame.hasStatistics = true;
        }
        frame.hasTimecode = side->GetSampleTimecode(frame.sideTimecode);
        if (side->GetSampleUserData(data, length) && length != 0)
            frame.userData.assign(static_cast<const std::uint8_t*>(data),
                                  static_cast<const std::uint8_t*>(data) + length);
        if (side->GetSampleData2(data, length) && length != 0)
            frame.captions.assign(static_cast<const std::uint8_t*>(data),
                                  static_cast<const std::uint8_t*>(data) + length);
        frames.push_back(std::move(frame));
        return 0;
    }
    void OnError(std::int32_t) override {}
    std::int32_t OnRawSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, const void*,
                             std::uint64_t length, std::uint64_t) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (length != 0) ++pendingRaw_;
        return 0;
    }

    std::vector<Frame> frames;
    int failAt = -1;  // the frame whose video delivery fails
    std::int32_t failure = 0;

private:
    std::mutex mutex_;
    int pendingRaw_ = 0;
};

using kelix_test::Held;

inline void LoadPlugins() {
    static bool loaded = false;
    if (loaded) return;
    ASSERT_TRUE(KelixDLL::ModulePluginList()->AddFolder(KELIX_TEST_H264_DECODER_DIR));
    ASSERT_TRUE(KelixDLL::ModulePluginList()->AddFolder(KELIX_TEST_DEMUXERS_DIR));
    // Reached only when both folders were added, since a failed ASSERT returns at once; the next
    // call then tries again. The caller itself runs on after such a failure.
    loaded = true;
}

// What one job through the handler gives.
struct Outcome {
    std::int32_t open = 0;
    std::vector<std::int32_t> puts;  // every failing Put result
    std::int32_t close = 0;
    std::int32_t latched = 0;
    std::int32_t sourceFinish = 0;
};

// A job the way the run loop drives it: every record of the script to the
// handler by its type, then Flush and Close.
struct JobOptions {
    std::int32_t codecType = MUDVIDEOHANDLER::kH264;
    std::int32_t frameRate = 1;
    std::int32_t mode = 3;
    bool deliver = false;
    SCCSOURCE* captions = nullptr;
    std::int32_t waitSeconds = 0;  // 0: the default
};

inline Outcome RunJob(MUDVIDEOHANDLER* handler, FrameRecorder* recorder, std::vector<Entry> entries,
                      const JobOptions& options, const std::string& anyFile) {
    Outcome outcome;
    Held<IKelixAttributeSet> parameters{KelixParameterSet::Create()};
    if (options.waitSeconds > 0)
        parameters->SetNumeric(MUDVIDEOHANDLER::kWaitParameter, options.waitSeconds);
    Held<MUDSOURCE> source{MUDSOURCE::Create()};
    auto* demultiplexer = new ScriptDemultiplexer(std::move(entries), options.codecType);
    EXPECT_EQ(source->Open(anyFile.c_str(), nullptr, 30, parameters.object, demultiplexer), 0);
    VIDEOCONFIG input;
    input.SetDimensions(0, 0);
    outcome.open =
        handler->Open(parameters.object, recorder, options.codecType, options.frameRate, &input,
                      source.object, options.captions, options.mode, options.deliver);
    while (KELIX::TYPEDSAMPLE* sample = source->NextSample()) {
        std::int32_t result = 0;
        // A handler that did not open gets no records, but the source is still read to its end and
        // each record given back.
        if (outcome.open < 0) {
            source->ReturnSample(sample);
            continue;
        }
        // The loop does not return a record it has passed to a Put call, even when the result is
        // negative. A failure is noted and the next record follows, so one job can collect
        // several.
        if (sample->type == 1)
            result = handler->PutVideo(sample);
        else if (sample->type == 3)
            result = handler->PutTimecode(sample);
        else if (sample->type == 4)
            result = handler->PutAnc(sample);
        else
            source->ReturnSample(sample);
        if (result < 0) outcome.puts.push_back(result);
    }
    handler->Flush();
    outcome.latched = handler->TakeError();
    outcome.close = handler->Close();
    // Asked again only when nothing was latched before Close, so an error that shows up during
    // Close is caught and an earlier one is kept.
    if (outcome.latched == 0) outcome.latched = handler->TakeError();
    outcome.sourceFinish = source->Finish();
    EXPECT_EQ(source->Close(), 0);
    return outcome;
}

}  // namespace video_test
