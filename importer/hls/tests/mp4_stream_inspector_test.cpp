// The fragmented-MP4 inspectors: sizes, rates, pixel aspect and rotation read from the
// initialisation section and the first media segment, against ffprobe for files made
// by ffmpeg (rotation from -metadata rotate, 1440x1080 at 4:3) and for synthetic cases.
#include "importer/hls/mp4_stream_inspector.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/mp4/tests/mp4_fixture.h"
#include "importer/hls/tests/mp4_stream_test_owner.h"
#include "importer/net/tests/hls_media.h"

namespace {

using mp4test::Bytes;

std::string Probe(const std::string& entries, const std::string& path,
                  const std::string& select = "v:0") {
    std::string out = hlstest::Shell("ffprobe -v error -select_streams " + select +
                                     " -show_entries stream=" + entries +
                                     " -of default=nw=1:nk=1 '" + path + "'");
    // An HLS input lists its streams under a program too: the first line is enough.
    return out.substr(0, out.find('\n'));
}

class Mp4StreamInspector : public mp4test::LocalRendition {
protected:
    void TearDown() override {
        video_.clear();
        audio_.clear();
        mp4test::LocalRendition::TearDown();
    }
    // A started manager of the session, paused (as the source node inspects it).
    HLS::MP4_StreamManager_Impl* Started(HLS::CountedRef<HLS::SessionManager_Impl> session,
                                         std::uint32_t expected = HLS::kStreamSuccess) {
        auto* manager = Manager(std::move(session));
        std::uint32_t result = 0;
        manager->Start(result, &owner_, false);
        EXPECT_EQ(result, expected);
        return manager;
    }
    HLS::IVideoStreamInspector* Video(HLS::MP4_StreamManager_Impl* manager,
                                      std::uint32_t expected = HLS::kStreamSuccess) {
        auto* inspector = manager->CreateVideoInspector();
        video_.push_back(HLS::CountedRef<HLS::IVideoStreamInspector>::Adopt(inspector));
        std::uint32_t result = 0;
        inspector->Inspect(result);
        EXPECT_EQ(result, expected);
        return inspector;
    }
    HLS::IAudioStreamInspector* Audio(HLS::MP4_StreamManager_Impl* manager) {
        auto* inspector = manager->CreateAudioInspector();
        audio_.push_back(HLS::CountedRef<HLS::IAudioStreamInspector>::Adopt(inspector));
        std::uint32_t result = 0;
        inspector->Inspect(result);
        EXPECT_EQ(result, HLS::kStreamSuccess);
        return inspector;
    }
    // A fragmented MP4 file served as a single-file presentation: the moov as the
    // initialisation section and each moof with its mdat as a segment.
    std::string PlaylistOver(const std::string& file) {
        const std::string bytes = hlstest::FileText(file);
        std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n";
        text += "#EXT-X-PLAYLIST-TYPE:VOD\n";
        std::size_t at = 0, init_end = 0, segment_start = 0;
        std::string segments;
        while (at + 8 <= bytes.size()) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
            const std::size_t size = std::size_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            const std::string type = bytes.substr(at + 4, 4);
            if (type == "moov") init_end = at + size;
            if (type == "moof") segment_start = at;
            if (type == "mdat" && segment_start) {
                segments +=
                    "#EXTINF:1.0,\n#EXT-X-BYTERANGE:" + std::to_string(at + size - segment_start) +
                    "@" + std::to_string(segment_start) + "\n" +
                    std::filesystem::path(file).filename().string() + "\n";
            }
            if (size < 8) break;
            at += size;
        }
        text += "#EXT-X-MAP:URI=\"" + std::filesystem::path(file).filename().string() +
                "\",BYTERANGE=\"" + std::to_string(init_end) + "@0\"\n";
        const std::string playlist = file + ".m3u8";
        kelix_test::WriteFile(playlist, text + segments + "#EXT-X-ENDLIST\n");
        return playlist;
    }

    mp4test::Owner owner_;
    std::vector<HLS::CountedRef<HLS::IVideoStreamInspector>> video_;
    std::vector<HLS::CountedRef<HLS::IAudioStreamInspector>> audio_;
};

TEST(Mp4Rotation, QuarterTurnsFromTheTrackMatrix) {
    struct Case {
        const char* name;
        mp4test::Matrix m;
        std::uint32_t rotation;
    } cases[] = {
        {"identity", {}, 0},
        {"a quarter turn", {0, 0x10000, -0x10000, 0}, 1},
        {"a half turn", {-0x10000, 0, 0, -0x10000}, 2},
        {"three quarters", {0, -0x10000, 0x10000, 0}, 3},
        {"no transformation at all", {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const Bytes box = mp4test::Tkhd(1920, 1080, c.m);
        HLS::TrackHeaderBox tkhd(box.data() + 4, box.data() + 8, box.size() - 8, HLS::kBoxTkhd);
        ASSERT_TRUE(tkhd.Parse());
        EXPECT_EQ(HLS::RotationOf(tkhd), c.rotation) << c.name;
    }
    // A matrix cut off by the end of the box counts as none.
    Bytes box = mp4test::Tkhd(1920, 1080, {0, 0x10000, -0x10000, 0});
    HLS::TrackHeaderBox cut(box.data() + 4, box.data() + 8, 8 + 36 + 20, HLS::kBoxTkhd);
    ASSERT_TRUE(cut.Parse());
    EXPECT_EQ(HLS::RotationOf(cut), 0u);
}

TEST_F(Mp4StreamInspector, AnswersFromTheInitialisationAndFirstSegment) {
    const std::string dir = dir_ + "/synthetic";
    std::filesystem::create_directories(dir);
    const Bytes sps = {0x67, 0x64, 0, 40}, pps = {0x68, 0xEE};
    const Bytes init = mp4test::Init(90000, mp4test::Avc1(1920, 1080, mp4test::AvcC(4, sps, pps)),
                                     mp4test::Tkhd(1920, 1080));
    kelix_test::WriteFile(dir + "/init.mp4", std::string(init.begin(), init.end()));
    mp4test::Fragment f;  // no default duration in its header
    f.samples = {{{0, 0, 0, 1, 0x65}, 3003}};
    f.run_durations = true;
    const Bytes seg = mp4test::Segment(f);
    kelix_test::WriteFile(dir + "/s0.m4s", std::string(seg.begin(), seg.end()));
    kelix_test::WriteFile(dir + "/s1.m4s", std::string(seg.begin(), seg.end()));
    kelix_test::WriteFile(dir + "/v.m3u8", mp4test::Playlist({1.0, 1.0}));

    auto* manager = Started(Session(dir + "/v.m3u8"));
    auto* video = Video(manager);
    EXPECT_EQ(video->GetWidth(), 1920u);
    EXPECT_EQ(video->GetHeight(), 1080u);
    EXPECT_EQ(video->GetDisplayWidth(), 1920u);
    EXPECT_EQ(video->GetDisplayHeight(), 1080u);
    EXPECT_EQ(video->GetRotation(), 0u);
    EXPECT_EQ(video->GetTimeScale(), 90000u);
    // No default duration in the fragment's header: the run's own durations time it.
    std::uint64_t duration = 99;
    EXPECT_TRUE(video->GetFrameDuration(duration));
    EXPECT_EQ(duration, 3003u);
    std::uint32_t x = 9, y = 9;
    EXPECT_FALSE(video->GetPixelAspectX(x));
    EXPECT_FALSE(video->GetPixelAspectY(y));
    // A video rendition has no mp4a entry: the audio inspector finds nothing.
    auto* audio = manager->CreateAudioInspector();
    std::uint32_t result = 0;
    audio->Inspect(result);
    EXPECT_EQ(result, HLS::kUnsupportedMedia);
    audio->Release();

    // A first segment that failed to load is not read: the start fails with the download's
    // own cause (the file is missing), as a transport stream's does, and reports the segment.
    std::filesystem::remove(dir + "/s0.m4s");
    const std::string other = dir_ + "/failed";
    std::filesystem::copy(dir, other);
    auto* failed = Manager(Session(other + "/v.m3u8"));
    failed->Start(result, &owner_, false);
    EXPECT_TRUE(HLS::IsSegmentFailure(result)) << std::hex << result;
    EXPECT_NE(result, HLS::kSegmentLoadFailed) << std::hex << result;
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_EQ(owner_.errors[0].result, result);
    EXPECT_NE(owner_.errors[0].detail.find("Segment PTS: 0.000000 Segment: "), std::string::npos)
        << owner_.errors[0].detail;
    EXPECT_NE(owner_.errors[0].detail.find("s0.m4s"), std::string::npos) << owner_.errors[0].detail;
}

TEST_F(Mp4StreamInspector, RunDurationsGiveTheRateOnlyWhenItIsOneTheHostTakes) {
    const Bytes sps = {0x67, 0x64, 0, 40}, pps = {0x68, 0xEE};
    const Bytes init = mp4test::Init(90000, mp4test::Avc1(320, 180, mp4test::AvcC(4, sps, pps)),
                                     mp4test::Tkhd(320, 180));
    // Durations of 7 frames a second: no rate the host takes, and nothing else gives one.
    mp4test::Fragment f;
    f.run_durations = true;
    f.samples = {{{0, 0, 0, 1, 0x65}, 12857}, {{0, 0, 0, 1, 0x41}, 12857}};
    const std::string dir = dir_ + "/slow";
    std::filesystem::create_directories(dir);
    const Bytes seg = mp4test::Segment(f);
    kelix_test::WriteFile(dir + "/init.mp4", std::string(init.begin(), init.end()));
    kelix_test::WriteFile(dir + "/s0.m4s", std::string(seg.begin(), seg.end()));
    kelix_test::WriteFile(dir + "/v.m3u8", mp4test::Playlist({1.0}));
    auto* video = Video(Started(Session(dir + "/v.m3u8")));
    std::uint64_t duration = 99;
    EXPECT_FALSE(video->GetFrameDuration(duration));
    EXPECT_EQ(duration, 0u);
}

// A picture track that cannot be read is refused with its cause, not taken for a
// rendition without a picture: here an H.264 sample entry other than avc1.
TEST_F(Mp4StreamInspector, APictureTrackThatCannotBeReadNamesWhy) {
    const Bytes sps = {0x67, 0x64, 0, 40}, pps = {0x68, 0xEE};
    Bytes entry = mp4test::Avc1(320, 180, mp4test::AvcC(4, sps, pps));
    entry[7] = '3';  // avc3
    const Bytes init = mp4test::TrackInit("vide", 90000, entry, {});
    mp4test::Fragment f;
    f.default_duration = 3600;
    f.samples = {{{0, 0, 0, 1, 0x65}}};
    const Bytes seg = mp4test::Segment(f);
    const std::string dir = dir_ + "/avc3";
    std::filesystem::create_directories(dir);
    kelix_test::WriteFile(dir + "/init.mp4", std::string(init.begin(), init.end()));
    kelix_test::WriteFile(dir + "/s0.m4s", std::string(seg.begin(), seg.end()));
    kelix_test::WriteFile(dir + "/v.m3u8", mp4test::Playlist({1.0}));
    Video(Started(Session(dir + "/v.m3u8")), HLS::kVideoOther);
}

// GStreamer's mp4mux writes every sample's duration in its run and none in the fragment's
// header or the track's trex: the rate is the runs'.
TEST_F(Mp4StreamInspector, GstreamerFragmentsAreTimedByTheirRuns) {
    const std::string source = dir_ + "/source.mp4", file = dir_ + "/gst.mp4";
    hlstest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 "
                   "-t 4 -c:v libx264 -preset veryfast -bf 2 -g 25 '" +
                   source + "'");
    hlstest::Shell("timeout 60 gst-launch-1.0 -q filesrc location='" + source +
                   "' ! qtdemux ! h264parse ! mp4mux fragment-duration=1000 ! filesink location='" +
                   file + "'");
    const std::string bytes = hlstest::FileText(file);
    // The layout this case is about: a header without a default duration.
    ASSERT_NE(bytes.find("trun"), std::string::npos);
    const std::size_t tfhd = bytes.find("tfhd");
    ASSERT_NE(tfhd, std::string::npos);
    ASSERT_EQ(std::uint8_t(bytes[tfhd + 7]) & 0x08, 0) << "tfhd carries a default duration";
    auto* video = Video(Started(Session(PlaylistOver(file))));
    EXPECT_EQ(std::to_string(video->GetWidth()), Probe("width", file));
    std::uint64_t duration = 0;
    ASSERT_TRUE(video->GetFrameDuration(duration));
    const std::uint64_t scale = video->GetTimeScale();
    ASSERT_EQ(scale % duration, 0u);
    EXPECT_EQ(std::to_string(scale / duration) + "/1", Probe("r_frame_rate", file));
    EXPECT_EQ("1/" + std::to_string(scale), Probe("time_base", file));
}

// x264's sequence parameter set for 128x72 at 30 frames a second (its VUI timing: one
// tick of 1/60 s, two a frame), and its picture parameter set.
const Bytes kSps30 = {0x67, 0x64, 0x00, 0x0A, 0xAC, 0xB4, 0x10, 0x5F, 0xCB, 0x80, 0x88, 0x00,
                      0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0xE0, 0x78, 0x91, 0x35};
const Bytes kPps = {0x68, 0xEF, 0x0F, 0xCB};

// A stream timed at 30 whose first fragment says 29.97 (a phone's clip slowed after its
// pictures were coded): the frame is the stream's own timing's, on every timescale; one
// that holds no whole frame of it (1001) tells the rate on a clock that does (30030).
TEST_F(Mp4StreamInspector, FrameOfTheStreamsOwnTimingFirst) {
    struct Track {
        std::uint32_t timescale, fragment_frame;
        std::uint64_t scale, frame;  // told: the clock and a frame of it
    };
    for (const Track& track : {Track{90000, 3003, 90000, 3000}, Track{15360, 513, 15360, 512},
                               Track{30000, 1001, 30000, 1000}, Track{1001, 33, 30030, 1001},
                               Track{1000, 33, 3000, 100}, Track{600, 20, 600, 20}}) {
        const std::string dir = dir_ + "/timing_" + std::to_string(track.timescale);
        std::filesystem::create_directories(dir);
        const Bytes init =
            mp4test::Init(track.timescale, mp4test::Avc1(128, 72, mp4test::AvcC(4, kSps30, kPps)),
                          mp4test::Tkhd(128, 72));
        kelix_test::WriteFile(dir + "/init.mp4", std::string(init.begin(), init.end()));
        mp4test::Fragment f;
        f.default_duration = track.fragment_frame;
        f.samples = {{mp4test::Nals({{0x65, 0x88}}), 0}, {mp4test::Nals({{0x41, 0x9A}}), 0}};
        const Bytes seg = mp4test::Segment(f);
        kelix_test::WriteFile(dir + "/s0.m4s", std::string(seg.begin(), seg.end()));
        kelix_test::WriteFile(dir + "/v.m3u8", mp4test::Playlist({1.0}));

        auto* manager = Started(Session(dir + "/v.m3u8"));
        auto* video = Video(manager);
        std::uint64_t duration = 0;
        EXPECT_TRUE(video->GetFrameDuration(duration)) << track.timescale;
        EXPECT_EQ(duration, track.frame) << track.timescale;
        EXPECT_EQ(video->GetTimeScale(), track.scale) << track.timescale;
        EXPECT_TRUE(manager->Timing().supported) << track.timescale;
        EXPECT_EQ(manager->Timing().rate.numerator, 30u) << track.timescale;
        EXPECT_EQ(manager->Timing().rate.denominator, 1u) << track.timescale;
    }
}

// A stream without timing of its own on a clock of 1000, as mp4box.js writes it: a default
// duration of 34 beside runs of 33 and 34 (each stamp a 29.97 frame's time rounded to a
// unit). The runs come first: 30000/1001, not the default's 29.41, told on a clock that
// holds the frame whole.
TEST_F(Mp4StreamInspector, TheRunsComeBeforeADefaultThatDisagrees) {
    const Bytes sps = {0x67, 0x64, 0, 40}, pps = {0x68, 0xEE};
    for (const std::uint32_t default_duration : {34u, 0u}) {
        const std::string dir = dir_ + "/runs_" + std::to_string(default_duration);
        std::filesystem::create_directories(dir);
        const Bytes init = mp4test::Init(1000, mp4test::Avc1(320, 180, mp4test::AvcC(4, sps, pps)),
                                         mp4test::Tkhd(320, 180));
        kelix_test::WriteFile(dir + "/init.mp4", std::string(init.begin(), init.end()));
        mp4test::Fragment f;
        f.default_duration = default_duration;
        f.run_durations = true;
        const auto at = [](int k) { return std::llround(k * 1001.0 / 30.0); };
        for (int k = 0; k < 60; ++k)
            f.samples.push_back({mp4test::Nals({{std::uint8_t(k == 0 ? 0x65 : 0x41), 0x88}}),
                                 std::uint32_t(at(k + 1) - at(k))});
        const Bytes seg = mp4test::Segment(f);
        kelix_test::WriteFile(dir + "/s0.m4s", std::string(seg.begin(), seg.end()));
        kelix_test::WriteFile(dir + "/v.m3u8", mp4test::Playlist({2.002}));
        auto* manager = Started(Session(dir + "/v.m3u8"));
        EXPECT_FALSE(manager->Timing().present);
        auto* video = Video(manager);
        std::uint64_t duration = 0;
        EXPECT_TRUE(video->GetFrameDuration(duration)) << default_duration;
        EXPECT_EQ(duration, 1001u) << default_duration;
        EXPECT_EQ(video->GetTimeScale(), 30000u) << default_duration;
    }
}

TEST_F(Mp4StreamInspector, FfmpegPresentationsMatchFfprobe) {
    const std::string folder = hlstest::HlsMedia::Get().Folder("fmp4");
    auto* video = Video(Started(Session(folder + "/master.m3u8", 2, "Vn0")));
    const std::string v = folder + "/stream_0.m3u8";
    EXPECT_EQ(std::to_string(video->GetWidth()), Probe("width", v));
    EXPECT_EQ(std::to_string(video->GetHeight()), Probe("height", v));
    EXPECT_EQ(video->GetDisplayWidth(), video->GetWidth());
    std::uint64_t duration = 0;
    ASSERT_TRUE(video->GetFrameDuration(duration));
    const std::uint64_t scale = video->GetTimeScale();
    EXPECT_EQ(std::to_string(scale / duration) + "/1", Probe("r_frame_rate", v));
    EXPECT_EQ("1/" + std::to_string(scale), Probe("time_base", v));
    EXPECT_EQ(video->GetRotation(), 0u);

    auto* audio = Audio(Started(Session(folder + "/master.m3u8", 1, "An00")));
    const std::string a = folder + "/stream_1.m3u8";
    EXPECT_EQ(std::to_string(audio->GetSampleRate()), Probe("sample_rate", a, "a:0"));
    EXPECT_EQ(std::to_string(audio->GetChannels()), Probe("channels", a, "a:0"));
    EXPECT_EQ(audio->GetBitsPerSample(), 16u);
    EXPECT_FALSE(audio->IsADTS());
    EXPECT_EQ(audio->GetTimeScale(), 48000u);
    ASSERT_TRUE(audio->GetFrameDuration(duration));
    EXPECT_EQ(duration, 1024u);
}

TEST_F(Mp4StreamInspector, RotationAndAspectOfFfmpegFiles) {
    const std::string base = dir_ + "/base.mp4";
    hlstest::Shell(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
        "-t 0.4 -c:v libx264 -preset ultrafast -g 5 '" +
        base + "'");
    struct Case {
        const char* turn;
        std::uint32_t rotation;
    } cases[] = {{"90", 3}, {"180", 2}, {"270", 1}, {"0", 0}};
    for (const Case& c : cases) {
        const std::string file = dir_ + "/r" + c.turn + ".mp4";
        hlstest::Shell("ffmpeg -nostdin -v error -y -i '" + base +
                       "' -c copy -metadata:s:v:0 rotate=" + c.turn +
                       " -movflags frag_keyframe+empty_moov+default_base_moof '" + file + "'");
        auto* video = Video(Started(Session(PlaylistOver(file))));
        EXPECT_EQ(video->GetRotation(), c.rotation) << c.turn;
        EXPECT_EQ(video->GetDisplayWidth(), 320u) << c.turn;
    }

    // 1440 samples a line at 4:3 are shown 1920 wide.
    const std::string wide = dir_ + "/wide.mp4";
    hlstest::Shell(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 0.2 "
        "-vf scale=1440:1080,setsar=4/3 -c:v libx264 -preset ultrafast "
        "-movflags frag_keyframe+empty_moov+default_base_moof '" +
        wide + "'");
    auto* video = Video(Started(Session(PlaylistOver(wide))));
    EXPECT_EQ(std::to_string(video->GetWidth()), Probe("width", wide));
    EXPECT_EQ(video->GetWidth(), 1440u);
    EXPECT_EQ(video->GetDisplayWidth(), 1920u);
    EXPECT_EQ(video->GetDisplayHeight(), 1080u);
    std::uint32_t x = 0, y = 0;
    ASSERT_TRUE(video->GetPixelAspectX(x));
    ASSERT_TRUE(video->GetPixelAspectY(y));
    EXPECT_EQ(std::to_string(x) + ":" + std::to_string(y), Probe("sample_aspect_ratio", wide));
}

}  // namespace
