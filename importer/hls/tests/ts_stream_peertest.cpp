// The transport-stream manager and inspectors against nginx serving presentations made
// by ffmpeg: samples against ffprobe's packets, their times on the frame grid, the
// declared rates, failed segments, seeks, the decoder configuration and the format
// the inspectors read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/tests/ts_media.h"
#include "importer/hls/tests/ts_served_managers.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "testing/peers/peer_process.h"

namespace {

namespace fs = std::filesystem;
using HLS::CountedRef;
using streamtest::Collector;
using streamtest::Event;

constexpr std::uint32_t kNoPacing = HLS::kStreamPrepare | HLS::kStreamNoPacing;

struct Released {
    void operator()(HLS::Counted<int>* object) const { object->Release(); }
};
template <class T>
using Held = std::unique_ptr<T, Released>;

class TsStream : public tstest::ServedTsManagers {
protected:
    // The presentation copied under the web root as `as` (default: its own name).
    std::string Serve(const std::string& presentation, std::string as = "") {
        if (as.empty()) as = presentation;
        const std::string dir = peer_->Get("root") + "/" + as;
        if (!fs::exists(dir)) {
            fs::copy(tstest::FolderOf(presentation), dir, fs::copy_options::recursive);
        }
        return dir;
    }
    // Starts the manager playing and waits for its end of stream.
    std::vector<Event> Play(HLS::TS_StreamManager_Impl& manager, Collector& owner,
                            std::uint32_t expect = HLS::kStreamSuccess) {
        std::uint32_t result = 0;
        manager.Start(result, &owner, true);
        EXPECT_EQ(result, expect);
        if (result != HLS::kStreamSuccess) return {};
        EXPECT_TRUE(owner.WaitForEnd());
        return owner.Samples();
    }
};

std::int64_t FrameTime(std::uint64_t index, std::uint64_t num, std::uint64_t den) {
    return static_cast<std::int64_t>(den * index * 10000000ull / num);
}

std::vector<std::string> Sizes(const std::vector<Event>& samples) {
    std::vector<std::string> sizes;
    for (const Event& e : samples) sizes.push_back(std::to_string(e.bytes.size()));
    return sizes;
}

// The NAL unit of the type (its bytes after the header, up to the next start code).
std::vector<std::uint8_t> NalUnit(const std::vector<std::uint8_t>& au, std::uint8_t type) {
    for (std::size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == type) {
            std::size_t end = i + 4;
            while (end + 2 < au.size() &&
                   !(au[end] == 0 && au[end + 1] == 0 && (au[end + 2] == 1 || au[end + 2] == 0))) {
                ++end;
            }
            return std::vector<std::uint8_t>(au.begin() + long(i) + 4, au.begin() + long(end));
        }
    }
    return {};
}

TEST_F(TsStream, VideoSamplesAreTheProbesPacketsOnTheFrameGrid) {
    const std::string dir = Serve("ts_bf2");
    // Buffers smaller than most pictures: samples are gathered from several.
    Collector owner(1500);
    auto* manager = Manager("ts_bf2/master.m3u8", 2, "Vn0", kNoPacing);
    ASSERT_NE(manager, nullptr);
    const auto samples = Play(*manager, owner);
    const std::string playlist = dir + "/stream_0.m3u8";
    EXPECT_EQ(std::to_string(samples.size()),
              tstest::ProbeStream(playlist, "v:0", "nb_read_packets"));
    EXPECT_EQ(Sizes(samples), tstest::ProbePackets(playlist, "v:0"));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(samples[k].start, std::int64_t(k) * 400000) << k;
        EXPECT_EQ(samples[k].duration, 400000) << k;  // the last one too
        const std::vector<std::uint8_t> aud = {0, 0, 0, 1, 9};
        EXPECT_TRUE(std::equal(aud.begin(), aud.end(), samples[k].bytes.begin())) << k;
    }
    // The samples together are the elementary stream ffmpeg copies out.
    const std::string copied = dir + "/copied.h264";
    hlstest::Shell("ffmpeg -nostdin -v error -y -i '" + playlist + "' -map 0:v -c copy -f h264 '" +
                   copied + "'");
    std::string joined;
    for (const Event& e : samples) joined.append(e.bytes.begin(), e.bytes.end());
    EXPECT_TRUE(joined == hlstest::FileText(copied));
    // Exactly one end, last; no configuration without a Resume.
    const auto events = owner.Events();
    EXPECT_TRUE(events.back().end);
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_VIDEO_CONFIG), 0);
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SAMPLE), int(samples.size()) + 1);
    EXPECT_NEAR(manager->GetDuration(), 10.0, 1e-6);
}

TEST_F(TsStream, AudioSamplesAreTheProbesFramesWithTheirConfiguration) {
    const std::string dir = Serve("ts_bf2");
    struct Case {
        std::string name, playlist;
        std::uint64_t rate;
        std::vector<std::uint8_t> config;  // AAC LC stereo at the rate
    } cases[] = {
        {"An00", "stream_1.m3u8", 48000, {0x11, 0x90}},
        {"An01", "stream_2.m3u8", 44100, {0x12, 0x10}},
    };
    for (const Case& c : cases) {
        Collector owner;
        auto* manager = Manager("ts_bf2/master.m3u8", 1, c.name, kNoPacing);
        ASSERT_NE(manager, nullptr) << c.name;
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess) << c.name;
        manager->Resume();
        manager->Pause();
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd()) << c.name;
        const auto events = owner.Events();
        ASSERT_EQ(events.front().type, HLS::MSG_STREAM_AUDIO_CONFIG) << c.name;
        EXPECT_EQ(events.front().bytes, c.config) << c.name;
        EXPECT_EQ(owner.Count(HLS::MSG_STREAM_AUDIO_CONFIG), 1) << c.name;
        const auto samples = owner.Samples();
        const std::string playlist = dir + "/" + c.playlist;
        EXPECT_EQ(Sizes(samples), tstest::ProbePackets(playlist, "a:0")) << c.name;
        // Each on the grid of 1024-sample frames, in order, one frame apart within a
        // segment; every one an ADTS frame.
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const std::uint64_t index =
                (std::uint64_t(samples[k].start) * c.rate / 1024 + 5000000) / 10000000;
            EXPECT_EQ(samples[k].start, FrameTime(index, c.rate, 1024)) << c.name << k;
            EXPECT_GT(samples[k].duration, 0) << c.name << k;
            if (k > 0) {
                EXPECT_EQ(samples[k].start, samples[k - 1].start + samples[k - 1].duration);
            }
            EXPECT_EQ(samples[k].bytes[0], 0xFF);
            EXPECT_EQ(samples[k].bytes[1] & 0xF6, 0xF0);
        }
    }
}

// Each segment's first unit is placed by its decode timestamp: muxed sound, whose
// segments begin wherever the pictures were cut, and pictures in segments whose playlist
// durations are not their own, come one frame after the other with nothing repeated,
// left out or moved.
TEST_F(TsStream, UnitsAreTimedByTheStreamsOwnClock) {
    struct Case {
        std::string presentation, name, stream;
        std::int32_t type;
        std::uint64_t num, den;
    } cases[] = {
        {"ts_muxed", "An00", "a:0", 1, 48000, 1024},
        {"ts_split", "Vn0", "v:0", 2, 25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presentation);
        const std::string dir = Serve(c.presentation);
        Collector owner;
        auto* manager = Manager(c.presentation + "/index.m3u8", c.type, c.name, kNoPacing);
        ASSERT_NE(manager, nullptr);
        const auto samples = Play(*manager, owner);
        EXPECT_EQ(Sizes(samples), tstest::ProbePackets(dir + "/index.m3u8", c.stream));
        for (std::size_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].start, FrameTime(k, c.num, c.den)) << k;
            ASSERT_EQ(samples[k].duration, FrameTime(k + 1, c.num, c.den) - samples[k].start) << k;
        }
        if (c.type == 2) EXPECT_NEAR(manager->GetDuration(), 10.0, 1e-6);
    }
}

TEST_F(TsStream, TheDeclaredRateSetsTheGrid) {
    Serve("ts_bf2");
    Serve("ts_2997");
    struct Case {
        std::string master;
        std::uint32_t result;
        std::uint64_t num, den;
    } cases[] = {
        // The stream's own timing (25 frames a second) comes before what the playlist
        // declares, and stands in for a declaration that is missing or unusable.
        {"ts_bf2/master_23976.m3u8", HLS::kStreamSuccess, 25, 1},
        {"ts_bf2/master_48.m3u8", HLS::kStreamSuccess, 25, 1},
        {"ts_bf2/master_none.m3u8", HLS::kStreamSuccess, 25, 1},
        {"ts_2997/master.m3u8", HLS::kStreamSuccess, 30000, 1001},
    };
    for (const Case& c : cases) {
        Collector owner;
        auto* manager = Manager(c.master, 2, "Vn0", kNoPacing);
        ASSERT_NE(manager, nullptr) << c.master;
        const auto samples = Play(*manager, owner, c.result);
        if (c.result != HLS::kStreamSuccess) {
            EXPECT_TRUE(owner.Events().empty()) << c.master;
            continue;
        }
        ASSERT_FALSE(samples.empty()) << c.master;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].start, FrameTime(k, c.num, c.den)) << c.master << " " << k;
        }
    }
    // 2.002 s segments at 30000/1001: the one at 6.006 s begins at frame 180.
    Collector owner;
    const auto samples = Play(*Manager("ts_2997/master.m3u8", 2, "Vn0", kNoPacing), owner);
    ASSERT_GT(samples.size(), 180u);
    EXPECT_EQ(samples[180].start, 60060000);
}

TEST_F(TsStream, AFailedSegmentIsReportedOnceAndPassedOver) {
    const std::string dir = Serve("ts_bf2", "gap");
    fs::remove(dir + "/stream_02.ts");
    Collector owner;
    const auto samples = Play(*Manager("gap/master.m3u8", 2, "Vn0", kNoPacing), owner);
    ASSERT_EQ(owner.Count(HLS::MSG_STREAM_SEGMENT_ERROR), 1);
    for (const Event& e : owner.Events()) {
        if (e.type != HLS::MSG_STREAM_SEGMENT_ERROR) continue;
        EXPECT_EQ(e.result, 0xB2E90194u);
        EXPECT_EQ(e.message, u"HTTP 404: Not Found");
        // The segment is named by its time and its URI.
        const std::u16string named = u"Video Stream 0. Segment PTS: 4.000000 Segment: http";
        const std::u16string tail = u"/gap/stream_02.ts";
        EXPECT_EQ(e.detail.substr(0, named.size()), named);
        EXPECT_TRUE(e.detail.size() > tail.size() &&
                    e.detail.compare(e.detail.size() - tail.size(), tail.size(), tail) == 0);
    }
    ASSERT_EQ(samples.size(), 200u);
    // Frames 100 to 149 are missing; the frame before the gap keeps its own length.
    EXPECT_EQ(samples[99].start, 99 * 400000);
    EXPECT_EQ(samples[99].duration, 400000);
    EXPECT_EQ(samples[100].start, 150 * 400000);
    EXPECT_EQ(samples.back().start, 249 * 400000);

    // Without the first segment nothing starts, and nothing can be inspected.
    const std::string headless = Serve("ts_bf2", "headless");
    fs::remove(headless + "/stream_00.ts");
    fs::remove(headless + "/stream_10.ts");
    for (const auto& [type, name] : {std::pair{2, "Vn0"}, std::pair{1, "An00"}}) {
        Collector none;
        auto* manager = Manager("headless/master.m3u8", type, name, kNoPacing);
        ASSERT_NE(manager, nullptr) << name;
        std::uint32_t result = 0;
        Held<HLS::IVideoStreamInspector> video(manager->CreateVideoInspector());
        Held<HLS::IAudioStreamInspector> audio(manager->CreateAudioInspector());
        video->Inspect(result);
        EXPECT_EQ(result, HLS::kUnsupportedMedia) << name;
        audio->Inspect(result);
        EXPECT_EQ(result, HLS::kUnsupportedMedia) << name;
        // The start names why: the server's 404 for the first segment.
        Play(*manager, none, HLS::kHttpFailure | 404);
    }
}

TEST_F(TsStream, ASeekRestartsAtItsSegmentsFirstFrame) {
    Serve("ts_long");
    Collector owner;
    auto* manager = Manager("ts_long/master.m3u8", 2, "Vn0", kNoPacing);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(Play(*manager, owner).size(), 750u);
    const std::size_t before = owner.Events().size();
    manager->Seek(10.5);
    ASSERT_TRUE(owner.WaitForEnd(2));
    const auto events = owner.Events();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events[before].type, HLS::MSG_STREAM_FLUSHED);
    const auto again = owner.Samples(before);
    ASSERT_EQ(again.size(), 600u);
    for (std::size_t k = 0; k < again.size(); ++k) {
        EXPECT_EQ(again[k].start, std::int64_t(150 + k) * 400000) << k;
    }
    // A finished stream stays quiet through a pause and a resume.
    manager->Pause();
    manager->Resume();
    manager->Seek(29.0);
    ASSERT_TRUE(owner.WaitForEnd(3));
    int ends = 0;
    for (const Event& e : owner.Events()) ends += e.end ? 1 : 0;
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(owner.Samples(events.size()).size(), 150u);  // the last segment, from 24 s
}

TEST_F(TsStream, TheVideoConfigurationComesWithTheFirstResume) {
    Serve("ts_bf2");
    Collector owner;
    auto* manager = Manager("ts_bf2/master.m3u8", 2, "Vn0", HLS::kStreamPrepare);
    ASSERT_NE(manager, nullptr);
    std::uint32_t result = 0;
    manager->Start(result, &owner, false);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    // Paced at twenty times real time.
    manager->SetRate(20.0);
    manager->Resume();
    manager->Pause();
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    const auto events = owner.Events();
    ASSERT_EQ(events.front().type, HLS::MSG_STREAM_VIDEO_CONFIG);
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_VIDEO_CONFIG), 1);
    const auto samples = owner.Samples();
    ASSERT_EQ(samples.size(), 250u);
    std::vector<std::uint8_t> expected = NalUnit(samples[0].bytes, 7);
    const std::vector<std::uint8_t> pps = NalUnit(samples[0].bytes, 8);
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(pps.empty());
    expected.insert(expected.end(), pps.begin(), pps.end());
    EXPECT_EQ(events.front().bytes, expected);
}

TEST_F(TsStream, WithoutBuffersNothingButTheEndIsSent) {
    Serve("ts_bf2");
    Collector owner(0);
    const auto samples = Play(*Manager("ts_bf2/master.m3u8", 2, "Vn0", kNoPacing), owner);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SAMPLE), 1);
    EXPECT_GT(owner.Buffers(), 0);
}

// An owner that hands out no buffer any more (the source node's pool, stopped as the clip
// closes) leaves the units after that unsent, which is no loss in the media: nothing is
// reported, no silence stands in for them, and the units sent are whole, at their places.
TEST_F(TsStream, UnitsLeftWithoutABufferAreNoLossInTheMedia) {
    Serve("ts_bf2");
    struct Case {
        std::int32_t type;
        const char* name;
        std::uint64_t buffer_size;  // smaller than most units: each takes several
    } cases[] = {{2, "Vn0", 1500}, {1, "An00", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collector whole(c.buffer_size);
        const auto all = Play(*Manager("ts_bf2/master.m3u8", c.type, c.name, kNoPacing), whole);
        ASSERT_GT(all.size(), 100u);
        // The buffers run out halfway.
        Collector owner(c.buffer_size);
        owner.GiveAtMost(whole.Buffers() / 2);
        const auto samples = Play(*Manager("ts_bf2/master.m3u8", c.type, c.name, kNoPacing), owner);
        EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SEGMENT_ERROR), 0);
        EXPECT_EQ(owner.Ends(), 1);
        ASSERT_GT(samples.size(), 10u);
        ASSERT_LT(samples.size(), all.size() - 10);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].bytes, all[k].bytes) << k;
            ASSERT_EQ(samples[k].start, all[k].start) << k;
            ASSERT_EQ(samples[k].duration, all[k].duration) << k;
        }
    }
}

TEST_F(TsStream, TheManagerFollowsTheFirstVideoStreamTheInspectorTheLast) {
    const std::string dir = Serve("ts_two");
    Collector owner;
    auto* manager = Manager("ts_two/master.m3u8", 2, "Vn0", kNoPacing);
    ASSERT_NE(manager, nullptr);
    Held<HLS::IVideoStreamInspector> inspector(manager->CreateVideoInspector());
    std::uint32_t result = 0;
    inspector->Inspect(result);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    EXPECT_EQ(inspector->GetDisplayWidth(), 160u);
    EXPECT_EQ(inspector->GetDisplayHeight(), 90u);
    const auto samples = Play(*manager, owner);
    EXPECT_EQ(Sizes(samples), tstest::ProbePackets(dir + "/index.m3u8", "v:0"));
}

TEST_F(TsStream, InspectorsReadTheFormatFfprobeReads) {
    for (const std::string name : {"ts_bf2", "ts_2997", "ts_1080", "ts_sar"}) Serve(name);
    struct Case {
        std::string master, playlist;
        std::uint32_t width, height, display_width, display_height;
        std::uint64_t scale, duration;
        std::string probed;  // ffprobe's width, height and rate ("" to skip)
    } cases[] = {
        {"ts_bf2/master.m3u8", "stream_0.m3u8", 640, 368, 640, 360, 25, 1, "640,360,25/1"},
        {"ts_bf2/master_23976.m3u8", "stream_0.m3u8", 640, 368, 640, 360, 25, 1, ""},
        {"ts_2997/master.m3u8", "index.m3u8", 320, 192, 320, 180, 30000, 1001,
         "320,180,30000/1001"},
        // Undeclared: the first two timestamps are 3003 ticks apart.
        {"ts_2997/master_none.m3u8", "index.m3u8", 320, 192, 320, 180, 30000, 1001, ""},
        // Undeclared, and B-frames put the first two timestamps three frames apart: the
        // mean frame duration over the segment tells the rate.
        {"ts_bf2/master_none.m3u8", "stream_0.m3u8", 640, 368, 640, 360, 25, 1, ""},
        {"ts_1080/master.m3u8", "index.m3u8", 1920, 1088, 1920, 1080, 25, 1, "1920,1080,25/1"},
        // ffprobe gives the stored width and the aspect apart.
        {"ts_sar/master.m3u8", "index.m3u8", 1440, 1088, 1920, 1080, 25, 1, "1440,1080,25/1"},
    };
    for (const Case& c : cases) {
        auto* manager = Manager(c.master, 2, "Vn0", kNoPacing);
        ASSERT_NE(manager, nullptr) << c.master;
        Held<HLS::IVideoStreamInspector> inspector(manager->CreateVideoInspector());
        std::uint32_t result = 0;
        inspector->Inspect(result);
        ASSERT_EQ(result, HLS::kStreamSuccess) << c.master;
        EXPECT_EQ(inspector->GetWidth(), c.width) << c.master;
        EXPECT_EQ(inspector->GetHeight(), c.height) << c.master;
        EXPECT_EQ(inspector->GetDisplayWidth(), c.display_width) << c.master;
        EXPECT_EQ(inspector->GetDisplayHeight(), c.display_height) << c.master;
        EXPECT_EQ(inspector->GetTimeScale(), c.scale) << c.master;
        std::uint64_t duration = 99;
        EXPECT_EQ(inspector->GetFrameDuration(duration), c.scale != 0) << c.master;
        EXPECT_EQ(duration, c.duration) << c.master;
        std::uint32_t aspect = 0;
        EXPECT_FALSE(inspector->GetPixelAspectX(aspect));
        EXPECT_FALSE(inspector->GetPixelAspectY(aspect));
        EXPECT_EQ(inspector->GetRotation(), 0u);
        if (c.probed.empty()) continue;
        const std::string dir = peer_->Get("root") + "/" + c.master.substr(0, c.master.find('/'));
        EXPECT_EQ(tstest::ProbeStream(dir + "/" + c.playlist, "v:0", "width,height,r_frame_rate"),
                  c.probed)
            << c.master;
    }
    struct Audio {
        std::string name;
        std::uint32_t rate;
    } audio[] = {{"An00", 48000}, {"An01", 44100}};
    for (const Audio& a : audio) {
        auto* manager = Manager("ts_bf2/master.m3u8", 1, a.name, kNoPacing);
        ASSERT_NE(manager, nullptr) << a.name;
        Held<HLS::IAudioStreamInspector> inspector(manager->CreateAudioInspector());
        std::uint32_t result = 0;
        inspector->Inspect(result);
        ASSERT_EQ(result, HLS::kStreamSuccess) << a.name;
        const std::string playlist =
            peer_->Get("root") + "/ts_bf2/stream_" + (a.name == "An00" ? "1" : "2") + ".m3u8";
        EXPECT_EQ(std::to_string(inspector->GetSampleRate()) + "," +
                      std::to_string(inspector->GetChannels()),
                  tstest::ProbeStream(playlist, "a:0", "sample_rate,channels"))
            << a.name;
        EXPECT_EQ(inspector->GetSampleRate(), a.rate);
        EXPECT_EQ(inspector->GetTimeScale(), a.rate);
        std::uint64_t duration = 0;
        EXPECT_TRUE(inspector->GetFrameDuration(duration));
        EXPECT_EQ(duration, 1024u);
        EXPECT_EQ(inspector->GetBitsPerSample(), 16u);
        EXPECT_TRUE(inspector->IsADTS());
    }
}

}  // namespace
