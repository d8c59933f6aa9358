// The import host program reading a presentation taken up mid-stream, served by nginx on
// 127.0.0.1: ffmpeg's HLS transport streams of x264's pictures (320x180p25) whose first
// segment is cut as a recording that starts mid-broadcast is: its picture packets before a
// chosen one are gone (the tables stay), so it begins at a P picture, inside a picture's
// PES packet, at an open group's I picture with its leading pictures after it, or inside
// an intra refresh. Frame 0 is the earliest picture's time; each frame is ffmpeg's decode
// of the picture its timestamp gives, or, before the first picture a decoder starting at
// the stream's first random access point shows whole, lost and told so (never an
// undecoded picture, never "missing from a segment's media"). In order and by seeks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr std::size_t kPacket = 188;
constexpr const char* kMidway = "The picture begins mid-way";

struct Case {
    const char* name;
    const char* x264;     // the encoder's parameters
    int gop;              // pictures between key pictures
    int segment;          // seconds a segment
    const char* headers;  // how the parameter sets are repeated
    char at;              // 'P' / 'I': at that picture's PES packet; 'm': inside a PES packet
    std::size_t after;    // from the picture packets' PES packet of this number on
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The packets of a transport stream.
std::vector<std::string> Packets(const std::string& ts) {
    std::vector<std::string> packets;
    for (std::size_t at = 0; at + kPacket <= ts.size(); at += kPacket)
        packets.push_back(ts.substr(at, kPacket));
    return packets;
}

int Pid(const std::string& p) {
    return ((std::uint8_t(p[1]) & 0x1F) << 8) | std::uint8_t(p[2]);
}

std::string Payload(const std::string& p) {
    std::size_t at = 4;
    if ((std::uint8_t(p[3]) & 0x20) != 0) at += 1 + std::uint8_t(p[4]);
    return at < kPacket ? p.substr(at) : std::string();
}

// The first slice's type in `es` (H.264 bytes): 'I', 'P' or 'B' ('R' for an IDR picture),
// '?' when none is there.
char SliceType(const std::string& es) {
    for (std::size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        const int type = std::uint8_t(es[i + 3]) & 0x1F;
        if (type == 5) return 'R';
        if (type != 1) continue;
        std::size_t bit = (i + 4) * 8;
        const auto ue = [&]() {
            int zeros = 0;
            while (bit < es.size() * 8 && ((std::uint8_t(es[bit / 8]) >> (7 - bit % 8)) & 1) == 0) {
                ++zeros;
                ++bit;
            }
            ++bit;
            std::uint32_t value = 0;
            for (int k = 0; k < zeros; ++k, ++bit)
                value = (value << 1) | ((std::uint8_t(es[bit / 8]) >> (7 - bit % 8)) & 1);
            return (1u << zeros) - 1 + value;
        };
        ue();  // first_mb_in_slice
        return "PBI??"[ue() % 5];
    }
    return '?';
}

// The presentation as ffmpeg's HLS writer makes it, in `dir`: stream.m3u8, seg<n>.ts, and
// cut0.ts, the first segment taken up where the case says.
void Make(const std::string& dir, const Case& c) {
    const std::string g = std::to_string(c.gop);
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=10 -c:v libx264 -preset veryfast " +
                   c.headers + " -x264-params " + c.x264 + " -g " + g + " -keyint_min " + g +
                   " -sc_threshold 0 -f hls -hls_playlist_type vod -hls_time " +
                   std::to_string(c.segment) + " -hls_segment_filename 'seg%d.ts' stream.m3u8");
    const std::vector<std::string> packets = Packets(kelix_test::ReadFile(dir + "/seg0.ts"));
    constexpr int kVideo = 0x100;  // ffmpeg's first stream
    // Each PES packet's first packet, and its first slice's type.
    std::vector<std::size_t> starts;
    std::vector<char> types;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        if (Pid(packets[k]) != kVideo || (std::uint8_t(packets[k][1]) & 0x40) == 0) continue;
        std::string es = Payload(packets[k]);
        es = es.substr(std::min<std::size_t>(es.size(), 9 + std::uint8_t(es[8])));
        for (std::size_t j = k + 1; j < packets.size() && es.size() < 4096; ++j) {
            if (Pid(packets[j]) != kVideo) continue;
            if ((std::uint8_t(packets[j][1]) & 0x40) != 0) break;
            es += Payload(packets[j]);
        }
        starts.push_back(k);
        types.push_back(SliceType(es));
    }
    std::size_t cut = 0;
    for (std::size_t n = c.after; n + 1 < starts.size() && cut == 0; ++n) {
        if (c.at == 'm' && starts[n + 1] - starts[n] >= 3) cut = starts[n] + 1;
        if (c.at == types[n]) cut = starts[n];
    }
    ASSERT_GT(cut, 0u) << c.name << ": no picture to cut at";
    // The picture packets before the cut are gone; the tables (and the rest) stay.
    std::string taken_up;
    for (std::size_t k = 0; k < packets.size(); ++k)
        if (k >= cut || Pid(packets[k]) != kVideo) taken_up += packets[k];
    kelix_test::WriteFile(dir + "/cut0.ts", taken_up);
}

void TakeUpMidway(const std::string& dir) {
    fs::rename(dir + "/cut0.ts", dir + "/seg0.ts");
}

// The presentation times (s) ffprobe reads at `url`: its packets' (with their key flags),
// or the pictures ffmpeg decodes.
std::vector<double> Times(const std::string& url, bool decoded, std::vector<bool>* keys = nullptr) {
    int status = 0;
    std::istringstream lines(kelix_test::CommandOutput(
        "ffprobe -v quiet -select_streams v:0 -show_entries " +
            std::string(decoded ? "frame=pts_time" : "packet=pts_time,flags") + " -of csv=p=0 '" +
            url + "'",
        &status));
    EXPECT_EQ(status, 0) << url;
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.rfind("N/A", 0) == 0) continue;
        times.push_back(std::stod(line));
        if (keys) keys->push_back(line.find('K') != std::string::npos);
    }
    return times;
}

std::string List(const std::vector<int>& frames) {
    std::string list;
    for (int f : frames) list += (list.empty() ? "" : ",") + std::to_string(f);
    return list;
}

class ImportHostMidstream : public importhosttest::ImportHostHls,
                            public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostMidstream, FramesBeforeTheFirstWholePictureAreLostAndEveryOtherIsItsOwn) {
    const Case& c = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("midstream_") + c.name, [&c](const std::string& dir) { Make(dir, c); });
    ServeWholeAndEdited(made, TakeUpMidway);
    ASSERT_FALSE(HasFatalFailure());
    const std::string playlist = Url("edited/stream.m3u8");

    // Frame 0 is the earliest picture's time; the pictures ffmpeg decodes lie on the frames
    // their times give, from the first a decoder starting at the first random access point
    // shows whole (the key picture's own, or a refresh's first whole picture) on.
    std::vector<bool> keys;
    const std::vector<double> packets = Times(playlist, false, &keys);
    const std::vector<double> decoded = Times(playlist, true);
    ASSERT_FALSE(packets.empty());
    ASSERT_FALSE(decoded.empty());
    const double t0 = *std::min_element(packets.begin(), packets.end());
    const auto frame = [t0](double t) { return int(std::lround((t - t0) * 25.0)); };
    const auto key = std::find(keys.begin(), keys.end(), true);
    ASSERT_NE(key, keys.end());
    const int whole_from =
        std::max(frame(packets[std::size_t(key - keys.begin())]), frame(decoded.front()));
    int frames = 0;
    for (double t : packets) frames = std::max(frames, frame(t) + 1);
    const std::string pictures =
        Ffmpeg("-i '" + playlist + "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(pictures.size(), decoded.size() * kBytes);
    // ffmpeg's pictures at their frames; the frames before the first whole one lost.
    std::string by_frame(std::size_t(frames) * kBytes, '\0');
    std::set<int> lost;
    for (int f = 0; f < whole_from; ++f) lost.insert(f);
    int placed = 0;
    for (std::size_t k = 0; k < decoded.size(); ++k) {
        const int f = frame(decoded[k]);
        if (f < whole_from) continue;
        ASSERT_LT(f, frames);
        by_frame.replace(std::size_t(f) * kBytes, kBytes, pictures, k * kBytes, kBytes);
        ++placed;
    }
    // Taken up mid-way: pictures before the first whole one, and every later one placed.
    ASSERT_GE(whole_from, 1) << c.name;
    ASSERT_EQ(placed, frames - whole_from) << c.name << ": ffmpeg leaves frames without pictures";

    const std::string video = folder_.Join("v.bgra");
    int status = 0;
    const std::string out = Host("open '" + playlist + "' --frames " + std::to_string(frames) +
                                     " --dump-video " + video,
                                 &status);
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=" + std::to_string(frames) + " "),
              std::string::npos)
        << out;
    std::vector<int> all(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) all[std::size_t(f)] = f;
    importhosttest::ExpectPicturesOrLost(all, kelix_test::ReadFile(video), out, status, lost,
                                         by_frame, kBytes);
    EXPECT_NE(out.find(kMidway), std::string::npos) << out;

    // By seeks: the first frames, either side of the first whole picture, the end; one at a
    // time and as a list back and forth.
    const std::vector<std::vector<int>> lists = {
        {0},
        {whole_from},
        {whole_from - 1},
        {whole_from + 60, 2, whole_from, frames - 1, whole_from - 1, 0, whole_from + 1,
         whole_from + 25, 1}};
    for (const std::vector<int>& seeks : lists) {
        const std::string run =
            Host("open '" + playlist + "' --seek " + List(seeks) + " --dump-video " + video,
                 &status);
        importhosttest::ExpectPicturesOrLost(seeks, kelix_test::ReadFile(video), run, status,
                                             lost, by_frame, kBytes);
    }
}

// clang-format off
const Case kCases[] = {
    // A P picture in the group's middle, B pictures shown before it decoded after it.
    {"p_picture", "bframes=2", 25, 2, "", 'P', 8},
    // Inside a picture's PES packet: its rest is no picture.
    {"inside_a_pes", "bframes=2", 25, 2, "", 'm', 8},
    // A long closed group with B pictures in a pyramid: the key picture a second on.
    {"closed_group", "bframes=3:b-pyramid=normal", 50, 4, "", 'P', 3},
    // An open group's I picture, its leading pictures (decoded after it, shown before it)
    // referring to the group before; the parameter sets before every key picture.
    {"open_group_i_picture", "open-gop=1", 25, 2,
     "-flags +global_header -bsf:v dump_extra=freq=keyframe", 'I', 8},
    // Intra refresh (no I picture after the first): a refresh's recovery point, and whole
    // pictures only a refresh later.
    {"intra_refresh", "intra-refresh=1", 50, 4,
     "-flags +global_header -bsf:v dump_extra=freq=keyframe", 'P', 3},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostMidstream, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
