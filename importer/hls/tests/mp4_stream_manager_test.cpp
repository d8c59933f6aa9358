// The fragmented-MP4 stream manager over local renditions: sample timing from the
// fragments, start codes, the decoder configuration, seeking to sync samples, and how
// bad initialisation sections and media segments end; against ffprobe for ffmpeg's own
// presentations.
#include "importer/hls/mp4_stream_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/mp4/tests/mp4_fixture.h"
#include "importer/hls/tests/mp4_stream_test_owner.h"
#include "importer/hls/tests/probe_packets.h"
#include "importer/net/tests/hls_media.h"

namespace {

using mp4test::Bytes;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class Mp4StreamManager : public mp4test::LocalRendition {
protected:
    // init.mp4, s<i>.m4s and v.m3u8 in a new sub-folder of the test's folder; returns
    // the playlist path.
    std::string Write(const Bytes& init, const std::vector<mp4test::Fragment>& fragments,
                      const std::vector<double>& durations) {
        folder_ = dir_ + "/" + std::to_string(++written_);
        std::filesystem::create_directories(folder_);
        kelix_test::WriteFile(folder_ + "/init.mp4", Text(init));
        for (std::size_t i = 0; i < fragments.size(); ++i)
            kelix_test::WriteFile(folder_ + "/s" + std::to_string(i) + ".m4s",
                                  Text(mp4test::Segment(fragments[i])));
        kelix_test::WriteFile(folder_ + "/v.m3u8", mp4test::Playlist(durations));
        return folder_ + "/v.m3u8";
    }
    static Bytes VideoInit(std::uint32_t timescale = 90000, int length_size = 4) {
        return mp4test::Init(timescale,
                             mp4test::Avc1(320, 240, mp4test::AvcC(length_size, kSps, kPps)),
                             mp4test::Tkhd(320, 240));
    }
    // Segments of three samples, each a single NAL unit of 4 + i bytes, 3003 apart.
    static std::vector<mp4test::Fragment> Fragments(int count, int length_size = 4) {
        std::vector<mp4test::Fragment> out;
        for (int s = 0; s < count; ++s) {
            mp4test::Fragment f;
            f.decode_time = 9009u * s;
            f.default_duration = 3003;
            f.run_flags = true;
            for (int i = 0; i < 3; ++i) {
                Bytes unit(4 + i, static_cast<std::uint8_t>(0x10 * s + i));
                unit[0] = i == 0 ? 0x65 : 0x41;
                f.samples.push_back(
                    {mp4test::Nals({unit}, length_size), 0, i == 0 ? 0x02000000u : 0x01010000u});
            }
            out.push_back(f);
        }
        return out;
    }
    static std::vector<double> Durations(int count) { return std::vector<double>(count, 0.1001); }

    mp4test::Owner owner_;
    std::string folder_;
    int written_ = 0;
};

TEST_F(Mp4StreamManager, TimesSamplesFromTheFragmentsAndSendsStartCodes) {
    for (int length_size : {4, 2}) {
        SCOPED_TRACE(length_size);
        mp4test::Owner owner;
        auto* manager = Manager(
            Session(Write(VideoInit(90000, length_size), Fragments(2, length_size), Durations(2))));
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd());
        ASSERT_EQ(owner.samples.size(), 6u);
        const std::int64_t starts[] = {0, 333666, 667333, 1001000, 1334666, 1668333};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(owner.samples[i].start, starts[i]) << i;
            const std::int64_t end = (3003 * (i + 1)) * 10000000LL / 90000;
            EXPECT_EQ(owner.samples[i].duration, end - starts[i]) << i;
            EXPECT_EQ(owner.samples[i].flags, i % 3 == 0 ? 0x02000000u : 0x01010000u) << i;
            Bytes expected = {0, 0, 0, 1};
            Bytes unit(4 + i % 3, static_cast<std::uint8_t>(0x10 * (i / 3) + i % 3));
            unit[0] = i % 3 == 0 ? 0x65 : 0x41;
            expected.insert(expected.end(), unit.begin(), unit.end());
            EXPECT_EQ(owner.samples[i].bytes, expected) << i;
        }
        // The configuration went once, on the first Resume, as start-code units.
        ASSERT_EQ(owner.configs.size(), 1u);
        EXPECT_EQ(owner.config_ids[0], HLS::MSG_STREAM_VIDEO_CONFIG);
        EXPECT_EQ(owner.configs[0], mp4test::Cat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kPps}));
        manager->Resume();
        manager->Pause();
        manager->Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(owner.ends, 1);
        EXPECT_EQ(owner.configs.size(), 1u);
        EXPECT_DOUBLE_EQ(manager->GetDuration(), 0.2002);
        manager->Stop();
    }
}

TEST_F(Mp4StreamManager, PacedOutputKeepsItsTimesAndOrder) {
    // Real-time pacing at a raised rate; nothing about time is asserted, only that the
    // paced path delivers every sample in order and ends once.
    auto* manager = Manager(Session(Write(VideoInit(), Fragments(3), Durations(3))), 0x1);
    manager->SetRate(4.0);
    std::uint32_t result = 0;
    manager->Start(result, &owner_, true);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    ASSERT_TRUE(owner_.WaitForEnd());
    ASSERT_EQ(owner_.samples.size(), 9u);
    for (std::size_t i = 1; i < 9; ++i)
        EXPECT_GT(owner_.samples[i].start, owner_.samples[i - 1].start);
    EXPECT_TRUE(owner_.configs.empty());  // playing from Start: no Resume, no configuration
    manager->Stop();
}

TEST_F(Mp4StreamManager, ASampleWithoutABufferIsSkippedButTimeGoesOn) {
    auto* manager = Manager(Session(Write(VideoInit(), Fragments(1), Durations(1))));
    owner_.give_buffers = false;
    std::uint32_t result = 0;
    manager->Start(result, &owner_, true);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    ASSERT_TRUE(owner_.WaitForEnd());
    EXPECT_TRUE(owner_.samples.empty());
    manager->Stop();
}

TEST_F(Mp4StreamManager, BadInitialisationSectionsFailTheStart) {
    const Bytes entry = mp4test::Avc1(320, 240, mp4test::AvcC(4, kSps, kPps));
    struct Case {
        const char* name;
        Bytes init;  // empty: no file
        std::uint32_t result;
    } cases[] = {
        {"no mdhd", mp4test::Init(90000, entry, mp4test::Tkhd(320, 240), false),
         HLS::kInitSectionUnreadable},
        {"timescale 0", mp4test::Init(0, entry, mp4test::Tkhd(320, 240)),
         HLS::kInitSectionUnreadable},
        {"box size below its header",
         {0, 0, 0, 4, 'm', 'o', 'o', 'v', 0, 0},
         HLS::kInitSectionUnreadable},
        {"no initialisation section", {}, HLS::kSegmentLoadFailed},
    };
    for (const Case& c : cases) {
        const std::string playlist = Write(c.init, Fragments(1), Durations(1));
        if (c.init.empty()) {
            std::string text = hlstest::FileText(playlist);
            text.erase(text.find("#EXT-X-MAP"), text.find("#EXTINF") - text.find("#EXT-X-MAP"));
            kelix_test::WriteFile(playlist, text);
        }
        mp4test::Owner owner;
        auto* manager = Manager(Session(playlist));
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        EXPECT_EQ(result, c.result) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(owner.ends, 0) << c.name;  // no thread ran
        manager->Stop();
    }
}

// A first media segment that holds no fragment (an error page) fails the start by
// what it is not.
TEST_F(Mp4StreamManager, AFirstMediaSegmentWithoutAFragmentFailsTheStart) {
    const std::string playlist = Write(VideoInit(), Fragments(1), Durations(1));
    kelix_test::WriteFile(folder_ + "/s0.m4s", "<html>503 Service Unavailable</html>");
    mp4test::Owner owner;
    auto* manager = Manager(Session(playlist));
    std::uint32_t result = 0;
    manager->Start(result, &owner, true);
    EXPECT_EQ(result, HLS::kMediaSegmentUnreadable);
    manager->Stop();
}

// A segment whose samples lie past its bytes (one cut short) is reported as unreadable
// and passed over, as a failed one is: neither ends the stream before its last segment.
TEST_F(Mp4StreamManager, ABadOrFailedMediaSegmentIsReportedAndPassedOver) {
    struct Case {
        const char* name;
        int bad;  // which of the three segments
        bool remove;
        std::uint32_t result;
        const char* detail;
    } cases[] = {
        {"data past the segment", 1, false, HLS::kMediaSegmentUnreadable,
         "Video Stream 0. Segment PTS: 0.100100"},
        {"a deleted segment", 2, true, HLS::kFileReadFailed,
         "Video Stream 0. Segment PTS: 0.200200"},
    };
    for (const Case& c : cases) {
        auto fragments = Fragments(3);
        fragments[c.bad].data_offset_shift = c.remove ? 0 : 1000;
        const std::string playlist = Write(VideoInit(), fragments, Durations(3));
        if (c.remove) std::filesystem::remove(folder_ + "/s" + std::to_string(c.bad) + ".m4s");
        mp4test::Owner owner;
        auto* manager = Manager(Session(playlist));
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        ASSERT_TRUE(owner.WaitForEnd()) << c.name;
        // The good samples of the two other segments, one report, one end of stream.
        EXPECT_EQ(owner.samples.size(), 6u) << c.name;
        ASSERT_EQ(owner.errors.size(), 1u) << c.name;
        EXPECT_EQ(owner.errors[0].result, c.result) << c.name;
        // A segment that did not come is named; one that came but is unreadable is named by
        // its time.
        const std::string named =
            c.remove ? " Segment: file://" + folder_ + "/s" + std::to_string(c.bad) + ".m4s" : "";
        EXPECT_EQ(owner.errors[0].detail, c.detail + named) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(owner.ends, 1) << c.name;
        manager->Stop();
    }
}

// A segment that could not be loaded is reported and passed over: the stream goes on
// with the next one, whose samples keep their own times.
TEST_F(Mp4StreamManager, AFailedSegmentInTheMiddleIsReportedAndPassedOver) {
    const std::string playlist = Write(VideoInit(), Fragments(3), Durations(3));
    std::filesystem::remove(folder_ + "/s1.m4s");
    auto* manager = Manager(Session(playlist));
    std::uint32_t result = 0;
    manager->Start(result, &owner_, true);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    ASSERT_TRUE(owner_.WaitForEnd());
    ASSERT_EQ(owner_.samples.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::int64_t frame = i < 3 ? std::int64_t(i) : std::int64_t(i) + 3;
        EXPECT_EQ(owner_.samples[i].start, 3003 * frame * 10000000LL / 90000) << i;
    }
    ASSERT_GT(owner_.samples[3].bytes.size(), 5u);
    EXPECT_EQ(owner_.samples[3].bytes[5], 0x20);  // the last segment's first unit
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_EQ(owner_.errors[0].result, HLS::kFileReadFailed);
    EXPECT_EQ(owner_.errors[0].detail,
              "Video Stream 0. Segment PTS: 0.100100 Segment: file://" + folder_ + "/s1.m4s");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(owner_.ends, 1);
    manager->Stop();
}

// EXT-X-MAP written again before a segment: one equal to the map before changes
// nothing; another is read for the segments after it with its own NAL length size and
// parameter sets (sent as a new configuration), and the first map again after that. A
// map whose track the stream cannot go on with (another timescale) is reported for its
// segment, which is passed over.
TEST_F(Mp4StreamManager, ALaterMapReadsTheSegmentsAfterIt) {
    const Bytes kOtherSps = {0x67, 0x4D, 0x40, 0x1E, 0xAB};
    struct Case {
        const char* name;
        Bytes second_map;
        std::size_t samples;
        std::vector<std::uint32_t> errors;
    } cases[] = {
        {"another map",
         mp4test::Init(90000, mp4test::Avc1(320, 240, mp4test::AvcC(2, kOtherSps, kPps)),
                       mp4test::Tkhd(320, 240)),
         9,
         {}},
        {"another timescale", VideoInit(48000, 2), 6, {HLS::kInitSectionUnreadable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fragments = Fragments(3);
        // The middle segment is written with 2-byte lengths, as its map says.
        fragments[1] = Fragments(2, 2)[1];
        Write(VideoInit(), fragments, Durations(3));
        kelix_test::WriteFile(folder_ + "/init2.mp4", Text(c.second_map));
        const std::string map = "#EXT-X-MAP:URI=\"init.mp4\"\n";
        kelix_test::WriteFile(folder_ + "/maps.m3u8",
                              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n" + map +
                                  "#EXTINF:0.1001,\ns0.m4s\n#EXT-X-MAP:URI=\"init2.mp4\"\n"
                                  "#EXTINF:0.1001,\ns1.m4s\n" +
                                  map + "#EXTINF:0.1001,\ns2.m4s\n" + map + "#EXT-X-ENDLIST\n");
        mp4test::Owner owner;
        auto* manager = Manager(Session(folder_ + "/maps.m3u8"));
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd());
        manager->Stop();
        ASSERT_EQ(owner.samples.size(), c.samples);
        for (std::size_t i = 0; i < owner.samples.size(); ++i) {
            const std::size_t k = c.samples == 9 || i < 3 ? i : i + 3;  // sample of the clip
            EXPECT_EQ(owner.samples[i].start, std::int64_t(3003 * k) * 10000000LL / 90000) << i;
            Bytes unit(4 + k % 3, static_cast<std::uint8_t>(0x10 * (k / 3) + k % 3));
            unit[0] = k % 3 == 0 ? 0x65 : 0x41;
            EXPECT_EQ(owner.samples[i].bytes, mp4test::Cat({{0, 0, 0, 1}, unit})) << i;
        }
        std::vector<std::uint32_t> errors;
        for (const auto& e : owner.errors) errors.push_back(e.result);
        EXPECT_EQ(errors, c.errors);
        if (c.samples == 9) {
            // The first map's parameter sets, the second's, the first's again.
            const Bytes first = mp4test::Cat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kPps});
            const Bytes second = mp4test::Cat({{0, 0, 0, 1}, kOtherSps, {0, 0, 0, 1}, kPps});
            EXPECT_EQ(owner.configs, (std::vector<Bytes>{first, second, first}));
        } else {
            EXPECT_EQ(owner.errors.at(0).detail, "Video Stream 0. Segment PTS: 0.100100");
        }
    }
}

TEST_F(Mp4StreamManager, ANalLengthPastTheSampleEndsThatSample) {
    auto fragments = Fragments(1);
    fragments[0].samples[1].data = mp4test::Cat({mp4test::Nals({{0x41, 1, 2}}), {0, 0, 1, 0, 9}});
    auto* manager = Manager(Session(Write(VideoInit(), fragments, Durations(1))));
    std::uint32_t result = 0;
    manager->Start(result, &owner_, true);
    ASSERT_TRUE(owner_.WaitForEnd());
    ASSERT_EQ(owner_.samples.size(), 3u);
    EXPECT_EQ(owner_.samples[1].bytes, (Bytes{0, 0, 0, 1, 0x41, 1, 2}));
    EXPECT_EQ(owner_.samples[2].start, 667333);  // the next sample is where it belongs
    manager->Stop();
}

TEST_F(Mp4StreamManager, SeeksRestartAtASyncSampleAndStepBackWhenNeeded) {
    // Segment 0 starts with a sync sample; 1 has one in its middle; 2 has none.
    auto fragments = Fragments(3);
    fragments[1].samples[0].flags = 0x01010000;
    fragments[1].samples[1].flags = 0x02000000;
    fragments[2].samples[0].flags = 0x01010000;
    auto* manager = Manager(Session(Write(VideoInit(), fragments, Durations(3))));
    std::uint32_t result = 0;
    manager->Start(result, &owner_, false);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    struct Case {
        double seek;
        std::int64_t first_start;  // of the first sample after the flush
        std::size_t count;         // samples from there to the end
    } cases[] = {
        {0.25, 1334666, 5},  // segment 2 has no sync sample: back to segment 1's middle
        {0.14, 1334666, 5},  // inside segment 1, after its sync sample
        {0.11, 0, 9},        // segment 1 before its sync sample: back to segment 0
        {0.0, 0, 9},
    };
    for (const Case& c : cases) {
        const std::size_t before = owner_.samples.size();
        const int ends = owner_.ends;
        manager->Seek(c.seek);
        manager->Resume();
        ASSERT_TRUE(owner_.WaitForEnd(ends + 1)) << c.seek;
        manager->Pause();
        EXPECT_EQ(owner_.flush_at.back(), before) << c.seek;
        ASSERT_EQ(owner_.samples.size() - before, c.count) << c.seek;
        EXPECT_EQ(owner_.samples[before].start, c.first_start) << c.seek;
        EXPECT_EQ(owner_.samples.back().start, 2669333) << c.seek;
    }
    manager->Stop();
}

// A seek that must step back to an earlier segment steps back from the segment's listed
// start, not from that start snapped to the grid of the last fragment read: the snapped
// start may lie in the segment before (here 3,500 ticks put 0.08 s at 7,000), and a step
// from there passed over that segment, or ended the stream with nothing sent when it was
// the first one, leaving a cache that waits for the sought sample waiting for good. With
// no segment before it, a seek reads the first segment from its start.
TEST_F(Mp4StreamManager, ASeekThatStepsBackReadsTheSegmentBeforeIt) {
    struct Case {
        const char* name;
        bool leading_sync;  // segment 0 starts with a sync sample
        double seek;
        std::size_t count = 9;       // samples sent after the seek
        std::int64_t first = 0;      // the first one's start
    } cases[] = {
        // Segment 1 is listed at 0.08 s, its media starts at 9,009 ticks (0.1001 s, frame
        // 3): 0.082 s lies nearest frame 2, in segment 0.
        {"just before a segment's media", true, 0.082},
        // No sync sample at or before the time in segment 0, and nothing before it: the
        // seek reads on from there, the pictures before the first key picture (segment 1's)
        // left out, as they would decode without their references.
        {"before the first sync sample", false, 0.0, 6, 1001000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fragments = Fragments(3);
        fragments[2].default_duration = 3500;
        if (!c.leading_sync) fragments[0].samples[0].flags = 0x01010000;
        mp4test::Owner owner;
        auto* manager = Manager(Session(Write(VideoInit(), fragments, {0.08, 0.1, 0.1})));
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        // Read to the end first: the last fragment's default duration is the one known.
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd());
        manager->Pause();
        const std::size_t before = owner.samples.size();
        manager->Seek(c.seek);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd(2));
        manager->Stop();
        ASSERT_EQ(owner.samples.size() - before, c.count);
        EXPECT_EQ(owner.samples[before].start, c.first);
    }
}

// ffmpeg's own presentation: every sample equals ffprobe's packet in decode order, and
// the video samples, behind the configuration, decode to the same pictures.
TEST_F(Mp4StreamManager, SamplesEqualFfprobesPackets) {
    const std::string folder = hlstest::HlsMedia::Get().Folder("fmp4");
    struct Rendition {
        std::int32_t type;
        const char* name;
        const char* playlist;
    } renditions[] = {{2, "Vn0", "stream_0.m3u8"}, {1, "An00", "stream_1.m3u8"}};
    for (const Rendition& r : renditions) {
        SCOPED_TRACE(r.name);
        mp4test::Owner owner;
        auto* manager = Manager(Session(folder + "/master.m3u8", r.type, r.name));
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd());
        manager->Stop();

        const auto packets =
            probetest::ProbePackets(folder + "/" + r.playlist, r.type == 2 ? "v:0" : "a:0");
        ASSERT_EQ(owner.samples.size(), packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto& got = owner.samples[i];
            ASSERT_EQ(got.start, packets[i].start) << i;
            // The last audio fragment's header gives its one sample 768 ticks; ffprobe
            // reports a whole frame there.
            if (i + 1 < packets.size()) ASSERT_EQ(got.duration, packets[i].duration) << i;
            ASSERT_EQ(got.bytes.size(), packets[i].size) << i;
            ASSERT_EQ((got.flags & 0x10000) == 0, packets[i].key) << i;
        }
        ASSERT_EQ(owner.configs.size(), 1u);
        if (r.type != 2) {
            EXPECT_EQ(owner.config_ids[0], HLS::MSG_STREAM_AUDIO_CONFIG);
            ASSERT_GE(owner.configs[0].size(), 2u);
            EXPECT_EQ(owner.configs[0][0] >> 3, 2);  // AAC LC
            continue;
        }
        std::string stream(owner.configs[0].begin(), owner.configs[0].end());
        for (const auto& got : owner.samples) stream.append(got.bytes.begin(), got.bytes.end());
        kelix_test::WriteFile(dir_ + "/v.h264", stream);
        const std::string ours = hlstest::Shell("ffmpeg -nostdin -v error -f h264 -i '" + dir_ +
                                                "/v.h264' -f rawvideo -pix_fmt yuv420p - | md5sum");
        const std::string theirs =
            hlstest::Shell("ffmpeg -nostdin -v error -i '" + folder + "/" + r.playlist +
                           "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - | md5sum");
        EXPECT_EQ(ours, theirs);
    }
}

}  // namespace
