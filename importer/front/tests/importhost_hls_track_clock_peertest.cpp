// The import host program against fragmented MP4 on the track clock of the file it was cut
// from, served by nginx on 127.0.0.1: ffmpeg-made MP4 files whose picture track runs at
// 1000 or 600 units a second (as a QuickTime file's remux keeps them), segmented by mp4box.js
// (a trex default of 34 beside runs of 33 and 34 at 29.97), and the same segments with the
// default durations taken out (a script's layout: durations in the runs alone). At 29.97 a
// frame is no whole number of units. Read in order and by a seek list, every frame is
// ffmpeg's decode of the source picture whose time is nearest the frame's on the grid of the
// stream's own rate (its VUI timing), the rate told is that one and the frames counted are
// the pictures'; the sound's bursts lie on their samples (host time 0 is the first picture).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr long kSoundRate = 48000;
constexpr double kBursts[] = {1.0, 6.5};  // seconds of the source
constexpr long kTolerance = 48;           // samples

enum class Layout {
    kMp4box,     // as mp4box.js writes it: a trex default beside durations in the runs
    kNoDefault,  // the trex default set to 0: each sample's duration is its run's alone
};

struct Case {
    const char* name;
    int clock;          // the picture track's timescale
    const char* rate;   // the source's picture rate, as ffmpeg takes it
    int frames;         // source pictures
    const char* told;   // the rate the host must tell
    bool phone;         // encoded at 30, its pictures then retimed: 30 for 5 s, 29.97 with jitter
    Layout layout;
    const char* declared;  // the master's FRAME-RATE ("" none)
    std::vector<int> seeks;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// clang-format off
const Case kCases[] = {
    {"mp4box_2997_clock_1000", 1000, "30000/1001", 240, "30000/1001", false, Layout::kMp4box,
     "29.970", {239, 0, 27, 26, 120, 119, 121, 60, 59, 61, 200, 1}},
    {"mp4box_2997_clock_600", 600, "30000/1001", 240, "30000/1001", false, Layout::kMp4box, "",
     {239, 0, 27, 120, 119, 60, 59, 200, 1}},
    {"mp4box_25_clock_1000", 1000, "25", 200, "25/1", false, Layout::kMp4box, "25.000",
     {199, 0, 27, 100, 99, 50, 49, 150, 1}},
    {"mp4box_25_clock_600", 600, "25", 200, "25/1", false, Layout::kMp4box, "",
     {199, 0, 27, 100, 99, 50, 49, 150, 1}},
    {"mp4box_phone_clock_1000", 1000, "30", 240, "30/1", true, Layout::kMp4box, "29.970",
     {239, 0, 8, 150, 149, 151, 180, 179, 120, 60, 220, 1}},
    {"script_2997_clock_1000_no_default", 1000, "30000/1001", 240, "30000/1001", false,
     Layout::kNoDefault, "", {239, 0, 27, 120, 119, 60, 59, 200, 1}},
};
// clang-format on

std::uint64_t BigEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | std::uint8_t(bytes.at(at + std::size_t(i)));
    return value;
}

// The trex default duration of the init section at `path`.
std::uint64_t TrexDefault(const std::string& path) {
    const std::string init = kelix_test::ReadFile(path);
    const std::size_t trex = init.find("trex");
    if (trex == std::string::npos) throw std::runtime_error(path + ": no trex");
    return BigEndian(init, trex + 16, 4);
}

// The init section at `path` with its trex default duration set to `duration`.
void SetTrexDefault(const std::string& path, std::uint32_t duration) {
    std::string init = kelix_test::ReadFile(path);
    const std::size_t trex = init.find("trex");
    if (trex == std::string::npos) throw std::runtime_error(path + ": no trex");
    for (int i = 0; i < 4; ++i) init.at(trex + 16 + std::size_t(i)) = char(duration >> (24 - 8 * i));
    kelix_test::WriteFile(path, init);
}

// The source, source.mp4: 320x180 pictures with two B pictures (none for the phone) and a
// key picture every 60 (a closed group), on a picture track of `c.clock` units a second,
// and stereo AAC that is silent but for the bursts; then mp4box.js's segments of it, 60 samples each (a segment
// begins with a key picture), under master.m3u8 with the sound as an AUDIO rendition.
void Make(const std::string& dir, const Case& c) {
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    const std::string sound = "-f lavfi -i \"aevalsrc=" +
                              importhosttest::BurstTerms({std::begin(kBursts), std::end(kBursts)}) +
                              "0:s=48000:d=9\" ";
    if (c.phone) {
        // The phone: encoded at 30 without B pictures (its stream timed at 30), its pictures
        // then retimed without coding again: 30 for 5 s, then 29.97 with +-3 ms of jitter.
        hlstest::Shell(ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=30 -frames:v " +
                       std::to_string(c.frames) +
                       " -c:v libx264 -preset veryfast -bf 0 -g 60 -keyint_min 60 "
                       "-sc_threshold 0 -f mpegts encoded.ts");
        hlstest::Shell(ffmpeg + "-i encoded.ts " + sound +
                       "-map 0:v -map 1:a -c:v copy -bsf:v \"setts=ts='if(lt(N\\,150)\\,round(N*"
                       "1000/30)\\,5000+round((N-150)*1001/30+3*sin(N*7.3)))':time_base=1/1000\" "
                       "-c:a aac -ac 2 -t 9 -video_track_timescale 1000 source.mp4");
    } else {
        hlstest::Shell(ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=" + c.rate + " " + sound +
                       "-map 0:v -map 1:a -frames:v " + std::to_string(c.frames) +
                       " -c:v libx264 -preset veryfast -bf 2 -g 60 -keyint_min 60 -sc_threshold 0 "
                       "-c:a aac -ac 2 -video_track_timescale " +
                       std::to_string(c.clock) + " source.mp4");
    }
    const std::string tracks = hlstest::Shell("cd '" + dir + "' && RAP=0 node '" +
                                              KELIX_MP4BOX_SEGMENTS + "' '" KELIX_MP4BOX_JS
                                              "' source.mp4 . 60");
    if (tracks.find("1 video\n2 audio\n") == std::string::npos)
        throw std::runtime_error("tracks: " + tracks);
    if (c.layout == Layout::kNoDefault) SetTrexDefault(dir + "/init_1.mp4", 0);
    const std::string rate = *c.declared ? std::string(",FRAME-RATE=") + c.declared : "";
    kelix_test::WriteFile(dir + "/master.m3u8",
                          "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\","
                          "NAME=\"audio\",DEFAULT=YES,URI=\"track_2.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180" +
                              rate + ",AUDIO=\"aud\"\ntrack_1.m3u8\n");
}

// The picture (its place by time) nearest each frame of a grid of `numerator` /
// `denominator` frames a second on a clock of `clock` units, frame 0 at the first picture
// (a tie to the earlier), up to the last picture's frame: exact, in units times numerator.
std::vector<int> NearestPictures(const std::vector<long>& shown, long clock, long numerator,
                                 long denominator) {
    const auto offset = [&](std::size_t k, long f) {  // |picture k - frame f| x numerator
        return std::llabs((long long)(shown[k] - shown.front()) * numerator -
                          (long long)f * clock * denominator);
    };
    // Frames up to the one nearest the last picture (half way: the later one).
    const long long unit = (long long)clock * denominator;
    const long long last = (2 * (long long)(shown.back() - shown.front()) * numerator + unit) /
                           (2 * unit);
    std::vector<int> frames;
    for (long f = 0; f <= last; ++f) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < shown.size(); ++k)
            if (offset(k, f) < offset(best, f)) best = k;
        frames.push_back(int(best));
    }
    return frames;
}

class ImportHostTrackClock : public importhosttest::ImportHostHls,
                             public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostTrackClock, EachFrameIsTheSourcePictureOfItsNumber) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("track_clock_") + c.name, [&c](const std::string& dir) { Make(dir, c); });
    ServeWholeAndEdited(made, [](const std::string&) {});
    ASSERT_FALSE(HasFatalFailure());
    // The layout this case is about: a frame of 29.97 on this clock is no whole number of
    // units, and mp4box.js's trex default is one its runs do not keep.
    if (c.layout == Layout::kMp4box && c.clock == 1000 && !c.phone && c.frames == 240)
        ASSERT_EQ(TrexDefault(made + "/init_1.mp4"), 34u);
    if (c.layout == Layout::kNoDefault) ASSERT_EQ(TrexDefault(made + "/init_1.mp4"), 0u);

    long clock = 0;
    const std::vector<long> shown = importhosttest::PictureTimes(made + "/source.mp4", &clock);
    ASSERT_EQ(clock, c.clock);
    ASSERT_EQ(shown.size(), std::size_t(c.frames));
    const std::string told = c.told;
    const long numerator = std::stol(told.substr(0, told.find('/')));
    const long denominator = std::stol(told.substr(told.find('/') + 1));
    const std::vector<int> wanted = NearestPictures(shown, clock, numerator, denominator);
    const std::string whole = Ffmpeg("-i '" + made +
                                     "/source.mp4' -map 0:v -fps_mode passthrough -pix_fmt bgra "
                                     "-f rawvideo -");
    ASSERT_EQ(whole.size(), shown.size() * kBytes);

    // In order, with the sound.
    int status = 0;
    const std::string video = folder_.Join("v.bgra"), sound = folder_.Join("a.f32");
    const std::string out =
        Host("open '" + Url("whole/master.m3u8") + "' --frames " + std::to_string(wanted.size()) +
                 " --dump-video " + video + " --dump-audio " + sound,
             &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=180 rate=" + told +
                       " frames=" + std::to_string(wanted.size()) + " "),
              std::string::npos)
        << out;
    EXPECT_EQ(importhosttest::LostFrames(out), std::vector<int>{}) << out;
    std::vector<int> order(wanted.begin(), wanted.end());
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole, order, kBytes))
        << out;
    std::vector<long> at;
    for (double burst : kBursts) at.push_back(std::lround(burst * kSoundRate));
    importhosttest::ExpectBurstsAt(kelix_test::ReadFile(sound), at, kTolerance);

    // By a seek list, forward and back.
    std::string list;
    std::vector<int> sought;
    for (int f : c.seeks) {
        list += (list.empty() ? "" : ",") + std::to_string(f);
        sought.push_back(wanted.at(std::size_t(f)));
    }
    const std::string seeks = folder_.Join("s.bgra");
    const std::string run =
        Host("open '" + Url("whole/master.m3u8") + "' --seek " + list + " --dump-video " + seeks,
             &status);
    EXPECT_EQ(status, 0) << run;
    EXPECT_EQ(importhosttest::LostFrames(run), std::vector<int>{}) << run;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(seeks), whole, sought, kBytes))
        << run;
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostTrackClock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 12 fps presentation is refused with the rate found named, never "gives none": as
// ffmpeg's transport streams and fragmented MP4 (its master's FRAME-RATE 12.000), and cut by
// mp4box.js from an MP4 whose picture track runs at 1000 units a second.
TEST_F(ImportHostTrackClock, ATwelveFpsPresentationIsRefusedNamingTwelve) {
    const std::string made =
        hlstest::HlsMedia::Get().Folder("track_clock_12fps", [](const std::string& dir) {
            const std::string ffmpeg =
                "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
            const std::string source =
                "-f lavfi -i testsrc2=size=320x180:rate=12:duration=6 -f lavfi -i "
                "\"aevalsrc=0:s=48000:d=6\" -map 0:v -map 1:a -c:v libx264 -preset veryfast "
                "-g 24 -c:a aac -ac 2 ";
            const std::string hls = "-f hls -hls_playlist_type vod -hls_time 2 ";
            fs::create_directories(dir + "/ts");
            fs::create_directories(dir + "/fmp4");
            fs::create_directories(dir + "/mp4box");
            hlstest::Shell(ffmpeg + source + hls + "ts/index.m3u8");
            hlstest::Shell(ffmpeg + source + hls +
                           "-hls_segment_type fmp4 -master_pl_name master.m3u8 -var_stream_map "
                           "'v:0,agroup:aud a:0,agroup:aud,default:yes' fmp4/stream_%v.m3u8");
            const std::string master = hlstest::FileText(dir + "/fmp4/master.m3u8");
            kelix_test::WriteFile(dir + "/fmp4/master.m3u8",
                                  std::regex_replace(master, std::regex("(RESOLUTION=[0-9x]+)"),
                                                     "$1,FRAME-RATE=12.000"));
            hlstest::Shell(ffmpeg + source + "-video_track_timescale 1000 mp4box/source.mp4");
            hlstest::Shell("cd '" + dir + "/mp4box' && RAP=0 node '" + KELIX_MP4BOX_SEGMENTS +
                           "' '" KELIX_MP4BOX_JS "' source.mp4 . 24");
        });
    fs::copy(made, peer_->Get("root") + "/twelve", fs::copy_options::recursive);
    const struct {
        const char* playlist;
        const char* found;  // what the report must name besides the stream's own 12 fps
    } cases[] = {
        {"ts/index.m3u8",
         "the samples' clock runs at 90000 units a second, the video's own timing (VUI) gives "
         "12 fps, the playlist gives no FRAME-RATE and the samples' timestamps give 12 fps"},
        {"fmp4/master.m3u8", "the playlist's FRAME-RATE is 12.000"},
        {"mp4box/track_1.m3u8",
         "the samples' clock runs at 1000 units a second, the video's own timing (VUI) gives "
         "12 fps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playlist);
        int status = 0;
        const std::string out =
            Host("open '" + Url(std::string("twelve/") + c.playlist) + "' --frames 10", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info width="), std::string::npos) << out;
        EXPECT_NE(out.find(importhosttest::ErrorEvent(importhosttest::kNoFrameRate)),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("text=\"No usable frame rate: "), std::string::npos) << out;
        EXPECT_NE(out.find("the video's own timing (VUI) gives 12 fps"), std::string::npos) << out;
        EXPECT_NE(out.find(c.found), std::string::npos) << out;
        EXPECT_EQ(out.find("gives none"), std::string::npos) << out;
    }
}

}  // namespace
