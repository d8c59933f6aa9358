// The import host program against presentations whose listing is off from the media
// by any amount (every EXTINF 2.7 or 1.3 s for 2 s segments, or the two alternating),
// whose segments were cut short (the third of both renditions, of the pictures alone
// or of the sound alone, once or twice, inside an ADTS frame; the last of both) and
// whose encoder dropped pictures inside a segment, the others keeping their
// timestamps, served by nginx on 127.0.0.1: every frame lies where the media's
// timestamps put it, read in order and by seeks (ffmpeg's decode is the judge), the
// sound keeps its place (a 1 kHz burst at a known source time, host time 0 being the
// first picture), and the clip is as long as its media and its listed end. What the
// media lacks is reported and its frames lost (a cut picture with them); every other
// frame is its own picture, the cut segment's before its cut too, with and without B
// pictures, small pictures and larger. Fragmented MP4 with the same listings is read
// the same way. A live encoder's listing (every EXTINF the target duration, or whole
// seconds rounded up) over a short last segment is whole: the clip is its media's length,
// nothing lost or told. A segment cut at any byte, inside a transport packet, the last or
// one in the middle, keeps the listed length; the frames whose bytes were cut are lost and
// told, no damaged picture comes, and the sound that came stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// 10 s at 25 frames a second, in 2 s segments, unless a case says otherwise (Frames).
constexpr long kRate = 48000;
constexpr double kBursts[] = {1.0, 7.0};  // seconds of the source: before and after the cut
// With sound frames dropped at 3.008-3.136 s: one after the hole in its segment too.
constexpr double kBurstsAroundTheHole[] = {1.0, 3.5, 7.0};
constexpr long kTolerance = 48;  // samples

// The pictures' size, "WxH", for `width` at 16:9.
std::string Size(int width) {
    return std::to_string(width) + "x" + std::to_string(width * 9 / 16);
}

// `seconds` (10) of `width` x 9/16 `width` p25, a key picture at every `segment` s (2) segment's
// start, with or without three B pictures, and stereo AAC that is silent but for 50 ms of 1 kHz
// at each burst, as ffmpeg's HLS with the sound in an AUDIO rendition: transport streams or
// fMP4; `dropped` as MakeBurstPresentation takes it.
void Make(const std::string& dir, bool fmp4, int b_pictures, int width, const char* dropped,
          const char* keys, const char* x264, double seconds, double segment,
          const char* sound_dropped) {
    const std::vector<double> bursts =
        *sound_dropped
            ? std::vector<double>(std::begin(kBurstsAroundTheHole), std::end(kBurstsAroundTheHole))
            : std::vector<double>(std::begin(kBursts), std::end(kBursts));
    importhosttest::MakeBurstPresentation(dir, fmp4, seconds, *keys ? 1 : segment, bursts,
                                          b_pictures, Size(width), dropped, keys, x264,
                                          sound_dropped);
}

// Every EXTINF of both renditions rewritten, the k-th (from 0) to `listed(k)`.
void Relist(const std::string& dir, const char* (*listed)(int)) {
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"}) {
        const std::string path = dir + "/" + name;
        std::string text = hlstest::FileText(path), out;
        static const std::regex kExtinf("#EXTINF:[0-9.]+,");
        int k = 0;
        std::sregex_iterator it(text.begin(), text.end(), kExtinf), end;
        std::size_t from = 0;
        for (; it != end; ++it, ++k) {
            out += text.substr(from, std::size_t(it->position()) - from);
            out += std::string("#EXTINF:") + listed(k) + ",";
            from = std::size_t(it->position() + it->length());
        }
        ASSERT_GT(k, 1) << name;
        kelix_test::WriteFile(path, out + text.substr(from));
    }
}

void ListedLong(const std::string& dir) {
    Relist(dir, [](int) { return "2.7"; });
}
void ListedShort(const std::string& dir) {
    Relist(dir, [](int) { return "1.3"; });
}
void ListedMixed(const std::string& dir) {
    Relist(dir, [](int k) { return k % 2 == 0 ? "2.7" : "1.3"; });
}
// As a live encoder lists segments: every EXTINF the target duration, the last segment's
// too (it is short: the media ends); or whole seconds rounded up (2 s segments, 0.4 s last).
void ListedLive2(const std::string& dir) {
    Relist(dir, [](int) { return "2.000"; });
}
void ListedLive6(const std::string& dir) {
    Relist(dir, [](int) { return "6.000"; });
}
void ListedWholeRoundedUp(const std::string& dir) {
    Relist(dir, [](int k) { return k < 5 ? "2" : "1"; });
}
// Exact at both ends, every segment between listed 3.5 s: the last segment listed 4.5 s
// late, as if the timestamps started again, which they do not.
void ListedOffInTheMiddle(const std::string& dir) {
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"}) {
        const std::string path = dir + "/" + name;
        const std::string text = hlstest::FileText(path);
        static const std::regex kExtinf("#EXTINF:[0-9.]+,");
        std::vector<std::smatch> lines;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kExtinf);
             it != std::sregex_iterator(); ++it)
            lines.push_back(*it);
        ASSERT_GT(lines.size(), 4u) << name;
        std::string out;
        std::size_t from = 0;
        for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
            out += text.substr(from, std::size_t(lines[k].position()) - from) + "#EXTINF:3.5,";
            from = std::size_t(lines[k].position() + lines[k].length());
        }
        kelix_test::WriteFile(path, out + text.substr(from));
    }
}

// The `k`-th segment (from 0) of the rendition `stream` ("stream_1" the sound) cut to half
// its length, whole transport packets, served with its honest length.
void CutToHalf(const std::string& dir, const std::string& stream, int k) {
    const std::string path = dir + "/" + stream + std::to_string(k) + ".ts";
    fs::resize_file(path, fs::file_size(path) / 2 / 188 * 188);
}
// A transport stream's packets, as the cuts below look at them.
class TsPackets {
public:
    explicit TsPackets(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Count() const { return bytes_.size() / 188; }
    const unsigned char* Packet(std::size_t i) const {
        return reinterpret_cast<const unsigned char*>(bytes_.data()) + i * 188;
    }
    int Pid(std::size_t i) const { return ((Packet(i)[1] & 0x1F) << 8) | Packet(i)[2]; }
    // It begins a PES packet.
    bool Starts(std::size_t i) const { return (Packet(i)[1] & 0x40) != 0; }
    bool PayloadOnly(std::size_t i) const { return (Packet(i)[3] & 0x30) == 0x10; }
    // Its PES packet goes on in the next packet of its PID.
    bool GoesOn(std::size_t i) const {
        std::size_t next = i + 1;
        while (next < Count() && Pid(next) != Pid(i)) ++next;
        return next < Count() && !Starts(next);
    }

private:
    std::string bytes_;
};

// The `k`-th picture segment cut to about half, whole transport packets, inside a picture:
// back from half to the first packet boundary after a packet of payload only whose PES
// packet goes on in the next packet of its PID. A cut exactly between two pictures leaves
// whole pictures: their bytes cannot tell it from media that lacks the pictures after
// them, and where half falls is the encoder's doing.
void CutPicturesToHalf(const std::string& dir, int k) {
    const std::string path = dir + "/stream_0" + std::to_string(k) + ".ts";
    const TsPackets ts(kelix_test::ReadFile(path));
    for (std::size_t kept = ts.Count() / 2; kept > 0; --kept) {
        if (ts.PayloadOnly(kept - 1) && ts.GoesOn(kept - 1)) {
            fs::resize_file(path, kept * 188);
            return;
        }
    }
    ADD_FAILURE() << "no picture of " << path << " spans two transport packets before its half";
}

void CutThirdToHalf(const std::string& dir) {
    CutPicturesToHalf(dir, 2);
    CutToHalf(dir, "stream_1", 2);
}
// The third segment cut in a master without sound: the pictures alone.
void CutThirdOfPicturesAlone(const std::string& dir) {
    CutPicturesToHalf(dir, 2);
    kelix_test::WriteFile(dir + "/master.m3u8",
                          "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=800000,"
                          "RESOLUTION=640x360,FRAME-RATE=25.000\nstream_0.m3u8\n");
}
// The `k`-th sound segment cut inside an ADTS frame: after a transport packet of its
// sound, from its middle on, whose PES packet goes on in the next one of its PID.
void CutSoundInsideAFrame(const std::string& dir, int k) {
    const std::string path = dir + "/stream_1" + std::to_string(k) + ".ts";
    const TsPackets ts(kelix_test::ReadFile(path));
    const std::size_t packets = ts.Count();
    // The sound's PID: the one whose packets begin PES packets (00 00 01).
    int sound = -1;
    for (std::size_t i = 0; i < packets && sound < 0; ++i) {
        const unsigned char* p = ts.Packet(i);
        const std::size_t at = 4 + ((p[3] & 0x20) != 0 ? 1 + p[4] : 0);
        if (ts.Starts(i) && at + 3 <= 188 && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1)
            sound = ts.Pid(i);
    }
    for (std::size_t i = packets / 2; i < packets; ++i) {
        if (ts.Pid(i) == sound && ts.GoesOn(i)) {
            fs::resize_file(path, (i + 1) * 188);
            return;
        }
    }
    for (std::size_t i = 0; i + 1 < packets; ++i) {
        if (ts.Pid(i) == sound && ts.Pid(i + 1) == sound && !ts.Starts(i + 1)) {
            fs::resize_file(path, (i + 1) * 188);
            return;
        }
    }
    ADD_FAILURE() << "no PES packet of sound spans two transport packets in " << path;
}

// The sound alone cut, inside an ADTS frame: its third segment, or its second and third.
void CutThirdSound(const std::string& dir) {
    CutSoundInsideAFrame(dir, 2);
}
void CutSecondAndThirdSound(const std::string& dir) {
    CutSoundInsideAFrame(dir, 1);
    CutSoundInsideAFrame(dir, 2);
}
// The last picture segment cut to about half inside a picture (whole pictures could not be
// told from a short last segment). And the sound's last but one inside an ADTS frame (its
// last holds the one AAC frame that ends after the last picture).
void CutLastToHalf(const std::string& dir) {
    CutPicturesToHalf(dir, 4);
    CutSoundInsideAFrame(dir, 4);
}
// The `k`-th segment of `stream` cut at `share` of its bytes, inside a transport packet (a
// partial download or copy), served with its honest length.
void CutInsideAPacket(const std::string& dir, const std::string& stream, int k, double share) {
    const std::string path = dir + "/" + stream + std::to_string(k) + ".ts";
    auto size = std::uintmax_t(double(fs::file_size(path)) * share);
    if (size % 188 == 0) size += 101;
    fs::resize_file(path, size);
}
// The last picture segment cut at half, 60 % and 70 % of its bytes, the sound whole.
void CutLastAtHalfInsideAPacket(const std::string& dir) {
    CutInsideAPacket(dir, "stream_0", 4, 0.5);
}
void CutLastAt60(const std::string& dir) {
    CutInsideAPacket(dir, "stream_0", 4, 0.6);
}
void CutLastAt70(const std::string& dir) {
    CutInsideAPacket(dir, "stream_0", 4, 0.7);
}
// The third picture segment cut at a quarter and three quarters of its bytes, inside a
// packet, the sound whole; and both renditions' third cut at 60 %.
void CutThirdAtQuarter(const std::string& dir) {
    CutInsideAPacket(dir, "stream_0", 2, 0.25);
}
void CutThirdAtThreeQuarters(const std::string& dir) {
    CutInsideAPacket(dir, "stream_0", 2, 0.75);
}
void CutThirdOfBothAt60(const std::string& dir) {
    CutInsideAPacket(dir, "stream_0", 2, 0.6);
    CutInsideAPacket(dir, "stream_1", 2, 0.6);
}
void Untouched(const std::string&) {}

// What a case's media lacks: the frames [lost_from, lost_to) may be lost, those in
// [must_from, must_to) must be; `report` is the text and detail the lost frames are told
// by ("" none: every frame comes, the run passes).
struct Lack {
    int lost_from = 0, lost_to = 0;
    int must_from = 0, must_to = 0;
    const char* report = "";
};

constexpr const char* kCutShort =
    "A segment's media ends before the next segment's begins (a file cut short): the frames "
    "between are lost\nVideo Stream 0. Segment PTS: 4.000000";
constexpr const char* kSoundCutShort =
    "A segment's media ends before the next segment's begins (a file cut short): the frames "
    "between are lost\nAudio Stream 0. Segment PTS: ";
constexpr const char* kPicturesMissing =
    "Pictures or sound are missing from a segment's media (its timestamps skip frames): the "
    "frames between are lost\nVideo Stream 0. Segment PTS: 2.000000";
constexpr const char* kSoundMissing =
    "Pictures or sound are missing from a segment's media (its timestamps skip frames): the "
    "frames between are lost\nAudio Stream 0. Segment PTS: 2.0";
constexpr const char* kLastCut =
    "The last segment's media ends inside a picture or sound unit, short of its listed end (a "
    "file cut short): the frames after it are lost\nVideo Stream 0. Segment PTS: 8.000000";

// Segments of 1.5, 2.7, 2.4, 1.4 and 2 s.
constexpr const char* kUnevenKeys = "0,1.5,4.2,6.6,8";
constexpr const char* kCutShortUneven =
    "A segment's media ends before the next segment's begins (a file cut short): the frames "
    "between are lost\nVideo Stream 0. Segment PTS: 4.200000";

struct Case {
    const char* name;
    bool fmp4;
    int b_pictures;
    void (*edit)(const std::string& dir);
    Lack lack = {};
    int width = 320;  // the pictures 16:9
    // The source pictures the encoder never saw ("from,to"), the others keeping their
    // timestamps; "" none.
    const char* dropped = "";
    bool sound = true;
    std::vector<int> seeks = {249, 100, 10, 199, 175, 60, 248, 124, 0, 149, 220, 50, 150, 99};
    // The key pictures' times, a segment beginning at each ("": every 2 s).
    const char* keys = "";
    // The encoder's parameters ("open-gop=1"), and the AAC frames dropped after coding
    // ("from,to", the others keeping their timestamps; "" none).
    const char* x264 = "";
    // The media's length and its segments' (the last one shorter when it does not divide).
    double seconds = 10;
    double segment = 2;
    const char* sound_dropped = "";
};

// The clip's frames: its media's.
int Frames(const Case& c) {
    return int(std::lround(c.seconds * 25));
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<int> kSeeksAroundTheCut = {249, 160, 10, 199, 150, 99, 224, 175, 120, 130, 110};

const std::vector<int> kSeeksPastTheCut = {249, 230, 210, 199, 240, 0, 225, 215, 248};
const std::vector<int> kSeeksAroundTheDrop = {99, 62, 70, 10, 64, 65, 120, 59, 0, 249};
const std::vector<int> kSeeksUneven = {249, 37, 38, 105, 104, 164, 165, 0, 200, 160, 120};
// Into open groups: their leading pictures (shown before the key picture that begins the
// segment), the pictures after it, and the clip's last ones.
const std::vector<int> kSeeksOpenGroups = {249, 196, 197, 198, 199, 247, 248, 100, 99,  101,
                                           50,  148, 150, 151, 0,   10,  124, 175, 200, 52};
// Around a cut segment of open groups: the next segment's leading picture (149), which
// refers to the cut one, its key picture after it, and back before the cut.
const std::vector<int> kSeeksOpenGroupsCut = {249, 149, 160, 10, 150, 148, 99,
                                              120, 151, 130, 0,  110, 149, 199};
const std::vector<int> kSeeksOpenGroupsDropped = {99, 101, 148, 150, 151, 62, 70,
                                                  10, 64,  65,  120, 59,  0,  249};
const std::vector<int> kSeeks260 = {259, 100, 10, 255, 250, 0, 249, 260 - 10};
const std::vector<int> kSeeks315 = {314, 160, 10, 300, 310, 0, 299, 150};
const std::vector<int> kSeeks151 = {150, 10, 149, 0, 75, 150};

// clang-format off
const Case kCases[] = {
    {"ts_listed_long", false, 3, ListedLong},
    {"ts_listed_short", false, 3, ListedShort},
    {"ts_listed_mixed", false, 3, ListedMixed},
    {"ts_listed_short_no_b_pictures", false, 0, ListedShort},
    {"fmp4_listed_long", true, 3, ListedLong},
    {"fmp4_listed_short", true, 3, ListedShort},
    {"fmp4_listed_mixed", true, 3, ListedMixed},
    {"ts_listed_off_in_the_middle", false, 3, ListedOffInTheMiddle},
    {"ts_cut_no_b_pictures", false, 0, CutThirdToHalf, {100, 150, 130, 150, kCutShort},
     320, "", true, kSeeksAroundTheCut},
    {"ts_cut_b_pictures", false, 3, CutThirdToHalf, {100, 150, 130, 150, kCutShort},
     320, "", true, kSeeksAroundTheCut},
    {"ts_cut_no_b_pictures_640x360", false, 0, CutThirdToHalf, {100, 150, 130, 150, kCutShort},
     640, "", true, kSeeksAroundTheCut},
    {"ts_pictures_alone_cut_640x360", false, 0, CutThirdOfPicturesAlone,
     {100, 150, 130, 150, kCutShort}, 640, "", false, kSeeksAroundTheCut},
    {"ts_sound_cut_inside_a_frame", false, 0, CutThirdSound, {0, 0, 0, 0, kSoundCutShort}},
    {"ts_sound_cut_twice", false, 0, CutSecondAndThirdSound, {0, 0, 0, 0, kSoundCutShort}},
    {"ts_last_segment_cut", false, 3, CutLastToHalf, {200, 250, 230, 250, kLastCut},
     320, "", true, kSeeksPastTheCut},
    {"ts_last_segment_cut_no_b_pictures", false, 0, CutLastToHalf,
     {200, 250, 230, 250, kLastCut}, 320, "", true, kSeeksPastTheCut},
    {"ts_pictures_dropped", false, 0, Untouched, {60, 65, 60, 65, kPicturesMissing},
     320, "60,64", true, kSeeksAroundTheDrop},
    {"ts_pictures_dropped_b_pictures", false, 3, Untouched, {60, 65, 60, 65, kPicturesMissing},
     320, "60,64", true, kSeeksAroundTheDrop},
    {"fmp4_pictures_dropped", true, 0, Untouched, {60, 65, 60, 65, kPicturesMissing},
     320, "60,64", true, kSeeksAroundTheDrop},
    {"fmp4_pictures_dropped_b_pictures", true, 3, Untouched, {60, 65, 60, 65, kPicturesMissing},
     320, "60,64", true, kSeeksAroundTheDrop},
    {"fmp4_sound_frames_missing", true, 0, Untouched, {0, 0, 0, 0, kSoundMissing}, 320, "",
     true, kSeeksAroundTheDrop, "", "", 10, 2, "142,147"},
    {"ts_uneven_segments", false, 3, Untouched, {}, 320, "", true, kSeeksUneven, kUnevenKeys},
    {"ts_uneven_segments_third_cut", false, 3, CutThirdToHalf,
     {105, 165, 155, 165, kCutShortUneven}, 320, "", true, kSeeksUneven, kUnevenKeys},
    {"ts_open_groups", false, 3, Untouched, {}, 320, "", true, kSeeksOpenGroups, "",
     "open-gop=1"},
    {"ts_open_groups_pictures_dropped", false, 3, Untouched, {60, 65, 60, 65, kPicturesMissing},
     320, "60,64", true, kSeeksOpenGroupsDropped, "", "open-gop=1"},
    {"fmp4_open_groups", true, 3, Untouched, {}, 320, "", true, kSeeksOpenGroups, "",
     "open-gop=1"},
    {"ts_open_groups_third_cut", false, 3, CutThirdToHalf, {100, 150, 130, 150, kCutShort}, 320,
     "", true, kSeeksOpenGroupsCut, "", "open-gop=1"},
    {"fmp4_open_groups_pictures_dropped", true, 3, Untouched, {60, 65, 60, 65, kPicturesMissing},
     320, "60,64", true, kSeeksOpenGroupsDropped, "", "open-gop=1"},
    // A live encoder's listing over a short last segment: the clip is its media's length,
    // nothing lost, nothing reported.
    {"ts_live_listing_short_last", false, 3, ListedLive2, {}, 320, "", true, kSeeks260, "", "",
     10.4, 2},
    {"ts_live_listing_short_last_6s", false, 3, ListedLive6, {}, 320, "", true, kSeeks315, "", "",
     12.6, 6},
    {"ts_live_listing_one_picture_last", false, 3, ListedLive6, {}, 320, "", true, kSeeks151, "", "",
     6.04, 6},
    {"ts_whole_seconds_rounded_up_short_last", false, 3, ListedWholeRoundedUp, {}, 320, "", true,
     kSeeks260, "", "", 10.4, 2},
    // Cut at any byte, inside a transport packet: the listed length kept, the frames whose
    // data was cut lost and said so, no damaged picture, the sound kept.
    {"ts_last_cut_inside_a_packet_at_half", false, 3, CutLastAtHalfInsideAPacket,
     {200, 250, 240, 250, kLastCut}, 320, "", true, kSeeksPastTheCut},
    {"ts_last_cut_inside_a_packet_at_60", false, 3, CutLastAt60, {200, 250, 240, 250, kLastCut},
     320, "", true, kSeeksPastTheCut},
    {"ts_last_cut_inside_a_packet_at_70", false, 3, CutLastAt70, {200, 250, 245, 250, kLastCut},
     320, "", true, kSeeksPastTheCut},
    {"ts_last_cut_inside_a_packet_no_b_pictures", false, 0, CutLastAt60,
     {200, 250, 240, 250, kLastCut}, 320, "", true, kSeeksPastTheCut},
    {"ts_third_cut_inside_a_packet_at_quarter", false, 3, CutThirdAtQuarter,
     {100, 150, 140, 150, kCutShort}, 320, "", true, kSeeksAroundTheCut},
    {"ts_third_cut_inside_a_packet_at_three_quarters", false, 3, CutThirdAtThreeQuarters,
     {100, 150, 145, 150, kCutShort}, 320, "", true, kSeeksAroundTheCut},
    {"ts_third_of_both_cut_inside_a_packet", false, 0, CutThirdOfBothAt60,
     {100, 150, 145, 150, kCutShort}, 320, "", true, kSeeksAroundTheCut},
};
// clang-format on

class ImportHostListing : public importhosttest::ImportHostHls,
                          public ::testing::WithParamInterface<Case> {};

// The frame of `c`'s media that the source picture `f` is in ffmpeg's decode of the
// presentation as served whole (-1: the encoder never saw it).
int DecodedIndex(const Case& c, int f) {
    const std::string dropped = c.dropped;
    if (dropped.empty()) return f;
    const int from = std::stoi(dropped), to = std::stoi(dropped.substr(dropped.find(',') + 1));
    return f < from ? f : f <= to ? -1 : f - (to - from + 1);
}

// The host's pictures `got`, read for `asked` in order, where `lost` are those it said
// are lost: each lost one lies where the case lacks frames, every other one is ffmpeg's
// decode of the whole presentation.
void JudgeFrames(const Case& c, const std::string& got, const std::string& whole,
                 const std::vector<int>& asked, const std::vector<int>& lost, std::size_t bytes,
                 const std::string& out) {
    std::vector<int> came;
    for (int f : asked) {
        if (std::find(lost.begin(), lost.end(), f) != lost.end()) {
            EXPECT_GE(f, c.lack.lost_from) << "frame " << f << " lost\n" << out;
            EXPECT_LT(f, c.lack.lost_to) << "frame " << f << " lost\n" << out;
            continue;
        }
        EXPECT_FALSE(f >= c.lack.must_from && f < c.lack.must_to)
            << "frame " << f << " came from media that lacks it\n"
            << out;
        came.push_back(DecodedIndex(c, f));
    }
    EXPECT_TRUE(importhosttest::PicturesAre(got, whole, came, bytes)) << out;
}

TEST_P(ImportHostListing, EveryFrameAndSoundLiesWhereItsTimestampsPutIt) {
    const Case& c = GetParam();
    const int frames = Frames(c);
    std::ostringstream length;
    if (c.seconds != 10 || c.segment != 2) length << "_" << c.seconds << "s_" << c.segment << "s";
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("listing_") + (c.fmp4 ? "fmp4" : "ts") + "_bf" + std::to_string(c.b_pictures) +
            (c.width == 320 ? "" : "_" + Size(c.width)) + (*c.dropped ? "_dropped" : "") +
            (*c.keys ? "_uneven" : "") + (*c.x264 ? "_open_groups" : "") +
            (*c.sound_dropped ? "_sound_dropped" : "") + length.str(),
        [&c](const std::string& dir) {
            Make(dir, c.fmp4, c.b_pictures, c.width, c.dropped, c.keys, c.x264, c.seconds,
                 c.segment, c.sound_dropped);
        });
    const std::size_t bytes = std::size_t(c.width) * (c.width * 9 / 16) * 4;
    int status = 0;
    const std::string out = ReadEdited(made, c.edit, frames, &status);
    ASSERT_FALSE(HasFatalFailure());
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    // The clip is as long as its media, pictures and sound, also where its end was cut.
    std::smatch info;
    ASSERT_TRUE(std::regex_search(
        out, info,
        std::regex("info width=" + std::to_string(c.width) +
                   " height=" + std::to_string(c.width * 9 / 16) + " rate=25/1 frames=([0-9]+)" +
                   (c.sound ? " audio_rate=48000 channels=2 samples=([0-9]+)"
                            : " audio_rate=0 channels=0 samples=0") +
                   "\n")))
        << out;
    EXPECT_EQ(std::stoi(info[1].str()), frames) << out;
    const long samples = c.sound ? std::stol(info[2].str()) : 0;
    if (c.sound) {
        EXPECT_GE(samples, frames * kRate / 25) << out;
        EXPECT_LE(samples, frames * kRate / 25 + 1024) << out;
    }

    // ffmpeg's decode of the presentation as made: each frame's picture by its index.
    const std::string whole = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), std::size_t(DecodedIndex(c, frames - 1) + 1) * bytes);
    const std::vector<int> lost = importhosttest::LostFrames(out);
    const std::string got = kelix_test::ReadFile(video);
    if (*c.lack.report) {
        // What the media lacks is lost, and said so; every other frame came, each at its
        // own index (the ones after a hole too, and those of a cut segment before its cut).
        if (c.lack.lost_to > 0) {
            EXPECT_EQ(status, 1) << out;
        }
        EXPECT_NE(out.find(std::string("text=\"") + c.lack.report), std::string::npos) << out;
        JudgeFrames(c, got, whole, importhosttest::FirstFrames(frames), lost, bytes, out);
    } else {
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(lost.empty()) << out;
        EXPECT_EQ(out.find("event "), std::string::npos) << out;
        // ffmpeg decodes the same playlist by its media: the same frames, in order.
        const std::string expected = Ffmpeg("-i '" + Url("edited/stream_0.m3u8") +
                                            "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected.size(), frames * bytes);
        EXPECT_TRUE(
            importhosttest::PicturesAre(got, expected, importhosttest::FirstFrames(frames), bytes));
    }

    // All of the clip's sound, each burst where its source time lies on the pictures
    // (after every hole in the sound too).
    if (c.sound) {
        const std::string floats = kelix_test::ReadFile(audio);
        EXPECT_EQ(long(floats.size() / 8), samples);
        std::vector<long> wanted;
        for (double burst : *c.sound_dropped
                                ? std::vector<double>(std::begin(kBurstsAroundTheHole),
                                                      std::end(kBurstsAroundTheHole))
                                : std::vector<double>(std::begin(kBursts), std::end(kBursts)))
            if (burst < c.seconds) wanted.push_back(std::lround(burst * kRate));
        importhosttest::ExpectBurstsAt(floats, wanted, kTolerance);
    }

    // Seeks find their frames by the media, forward and back of where the listing
    // points, past its listed end and at the clip's last frame; into a hole and out of
    // it: each frame sought came as it is, or is told lost where the media lacks it.
    std::string seeks;
    for (int f : c.seeks) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
    const std::string sought = folder_.Join("s.bgra");
    const std::string run =
        Host("open '" + Url("edited/master.m3u8") + "' --seek " + seeks + " --dump-video " + sought,
             &status);
    if (!*c.lack.report) {
        EXPECT_EQ(status, 0) << run;
    }
    JudgeFrames(c, kelix_test::ReadFile(sought), whole, c.seeks, importhosttest::LostFrames(run),
                bytes, run);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostListing, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures that do not all lie on the frame grid, as TS and as fMP4: a phone's clip (its
// stream timing says 30 frames a second, its first 20 s are 30, then 29.97 with +-3 ms of
// jitter, 60 s in all, 2 s segments, sound bursts at 1 s and 45 s), and 25p presentations
// whose encoder dropped a segment's first or last picture (ffmpeg's fMP4 writer then puts the
// next picture a frame early). Each frame shows the picture whose time, as the rendition's
// own file holds it, is nearest the frame's; a frame with none within 3/4 of a frame is lost
// and reported. The same clip timed by an encoder that rounds each picture's time to whole
// frames (ffmpeg's default time base for it, 1/30): where the 29.97 pictures lie about half
// way between frames it puts two pictures at one time and leaves a frame next to them
// without one. No picture is missing there: the pictures between take a frame each, each
// within one place of the picture the rule gives, and only a frame no picture is left for
// is lost. And a phone's clip as it is copied from the phone: encoded at 30 without B
// pictures (its stream timing 30), its pictures then retimed without coding again (ffmpeg's
// setts) into a 90 kHz track and packaged by ffmpeg 5.1 (TS, fMP4) and by an older ffmpeg
// (fMP4, from the retimed file): the grid is its own timing's, 30, whatever its fragments'
// durations say.
constexpr double kPhoneBursts[] = {1.0, 45.0};

// How a phone clip was made: encoded as it was timed, or encoded at 30 and copied with
// its times rewritten, packaged by ffmpeg 5.1 or by an older ffmpeg.
enum class Copied { kNo, kByFfmpeg, kByOlderFfmpeg };

// The copied phone clip: `fmp4` or TS from ffmpeg 5.1 in one pass (retimed into the 90 kHz
// track it packages), or fMP4 from the older ffmpeg over a retimed 90 kHz MP4 (it writes
// no master with an AUDIO group, so the master is written here).
void MakeCopiedPhoneClip(const std::string& dir, bool fmp4, Copied by) {
    const std::string sound =
        importhosttest::BurstTerms({std::begin(kPhoneBursts), std::end(kPhoneBursts)});
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -v error -y ";
    hlstest::Shell("cd '" + dir + "' && " + ffmpeg +
                   "-f lavfi -i testsrc2=size=128x72:rate=30 -frames:v 1799 -c:v libx264 "
                   "-preset veryfast -bf 0 -g 60 -keyint_min 60 -sc_threshold 0 -f mpegts "
                   "encoded.ts");
    const std::string retime =
        "-f lavfi -i \"aevalsrc=" + sound +
        "0:s=48000:d=60\" -map 0:v -map 1:a -c:v copy -bsf:v \"setts=ts='if(lt(N\\,600)\\,"
        "N*3000\\,1800000+(N-600)*3003+270*sin(N*7.3))':time_base=1/90000\" -c:a aac -ac 2 ";
    const std::string hls = " -f hls -hls_playlist_type vod -hls_time 2 " +
                            std::string(fmp4 ? "-hls_segment_type fmp4 " : "") +
                            "-master_pl_name master.m3u8 -var_stream_map ";
    if (by == Copied::kByFfmpeg) {
        hlstest::Shell("cd '" + dir + "' && " + ffmpeg + "-i encoded.ts " + retime + hls +
                       "'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
        return;
    }
    ASSERT_TRUE(fs::exists(KELIX_OLDER_FFMPEG))
        << KELIX_OLDER_FFMPEG << " is missing: scripts/setup installs it from the npm registry";
    hlstest::Shell("cd '" + dir + "' && " + ffmpeg + "-i encoded.ts " + retime +
                   "-video_track_timescale 90000 retimed.mp4");
    // It ends with a crash after writing every segment and both media playlists.
    int status = 0;
    kelix_test::CommandOutput("cd '" + dir + "' && " + KELIX_OLDER_FFMPEG +
                                  " -nostdin -hide_banner -v error -y -i retimed.mp4 -map 0:v "
                                  "-map 0:a -c copy" +
                                  hls + "'v:0,agroup:aud a:0,agroup:aud' stream_%v.m3u8 2>&1",
                              &status);
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"})
        ASSERT_NE(hlstest::FileText(dir + "/" + name).find("#EXT-X-ENDLIST"), std::string::npos)
            << name;
    kelix_test::WriteFile(dir + "/master.m3u8",
                          "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\","
                          "NAME=\"audio\",DEFAULT=YES,URI=\"stream_1.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=128x72,AUDIO=\"aud\"\n"
                          "stream_0.m3u8\n");
}

void MakePhoneClip(const std::string& dir, bool fmp4, bool frame_times) {
    const std::string sound =
        importhosttest::BurstTerms({std::begin(kPhoneBursts), std::end(kPhoneBursts)});
    hlstest::Shell(
        "cd '" + dir +
        "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=128x72"
        ":rate=30:duration=61 -f lavfi -i \"aevalsrc=" +
        sound +
        "0:s=48000:d=60\" -map 0:v -map 1:a -vf \"settb=1/90000,setpts='if(lt(N\\,600)\\,N/30"
        "\\,20+(N-600)*1001/30000+0.003*sin(N*7.3))/TB'\" -frames:v 1799 -fps_mode passthrough " +
        std::string(frame_times ? "" : "-enc_time_base:v 1/90000 ") +
        "-c:v libx264 -preset veryfast -bf 2 -g 60 -keyint_min 60 "
        "-sc_threshold 0 -c:a aac -ac 2 -f hls -hls_playlist_type vod -hls_time 2 " +
        (fmp4 ? "-hls_segment_type fmp4 " : "") +
        "-master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' "
        "stream_%v.m3u8");
}

struct RateCase {
    const char* name;
    bool fmp4;
    bool phone;  // else a 10 s 320x180 p25 presentation
    int b_pictures;
    const char* dropped;       // the source pictures the encoder never saw ("from,to")
    std::vector<int> seeks;    // besides those the phone clip's pictures choose
    bool frame_times = false;  // the phone clip's encoder timed its pictures in frames
    std::vector<int> lost;     // then: the frames told lost (no picture is left for them)
    Copied copied = Copied::kNo;
    void (*edit)(const std::string& dir) = Untouched;  // the presentation as served
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.name;
}

// Around a segment's first (100) and last (149) picture, and elsewhere.
const std::vector<int> kSeeksAroundTheSegmentEnds = {99,  100, 101, 102, 148, 149, 150,
                                                     151, 0,   249, 120, 50,  199, 200};

// The copied phone clip: its first segments, where its rate changes, late and its last
// frames.
const std::vector<int> kSeeksCopied = {1799, 1100, 8, 0, 600, 599, 1674, 9, 1300, 1010, 1673};

// The copied phone clip's segment of frames 1020 to 1079 served late (nginx's /slow/, at
// 64 KB/s, its bytes grown to about 8 s of it by null packets): the segment before it, whose
// last picture lies 0.37 of a frame past its frame, is read while it downloads.
void LateAfterFrame1019(const std::string& dir) {
    const std::string root = fs::path(dir).parent_path().string();
    const std::string name = "stream_016.ts";
    const std::string moved = "/slow/" + fs::path(dir).filename().string() + "/" + name;
    fs::create_directories(fs::path(root + moved).parent_path());
    fs::rename(dir + "/" + name, root + moved);
    hlstest::PadWithNullPackets(root + moved, 512000);
    const std::string playlist = dir + "/stream_0.m3u8";
    const std::string text = hlstest::FileText(playlist);
    ASSERT_NE(text.find("\n" + name + "\n"), std::string::npos);
    kelix_test::WriteFile(
        playlist, std::regex_replace(text, std::regex("\n" + name + "\n"), "\n" + moved + "\n"));
}
// Into that segment and on from it: where a late segment put its pictures a frame or two
// late.
const std::vector<int> kSeeksLate = {1010, 1029, 1035, 1019, 1020, 1079, 1080};

// clang-format off
const RateCase kRateCases[] = {
    {"ts_phone_clip", false, true, 2, "", {1799, 0, 600, 599, 1300, 1010}},
    {"fmp4_phone_clip", true, true, 2, "", {1799, 0, 600, 599, 1300, 1010}},
    // 29 frames without a picture by the rule, 28 pictures shown on none: one frame stays
    // lost. First seeks to the key picture after it (a twin at its time, the segment
    // before not read) and to the lost frame.
    {"ts_phone_clip_timed_in_frames", false, true, 2, "",
     {1799, 0, 600, 599, 1300, 1141, 1142, 1010, 1082, 1119, 1137, 1138, 1141, 1143, 1799, 1137,
      1138, 1150},
     true, {1137}},
    {"fmp4_phone_clip_timed_in_frames", true, true, 2, "",
     {1799, 0, 600, 599, 1300, 1141, 1142, 1010, 1082, 1119, 1137, 1138, 1141, 1143, 1799, 1137,
      1138, 1150},
     true, {1137}},
    {"ts_first_picture_dropped_b_pictures", false, false, 3, "100,100", kSeeksAroundTheSegmentEnds},
    {"ts_last_picture_dropped_b_pictures", false, false, 3, "149,149", kSeeksAroundTheSegmentEnds},
    {"fmp4_first_picture_dropped", true, false, 0, "100,100", kSeeksAroundTheSegmentEnds},
    {"ts_phone_clip_copied_and_retimed", false, true, 0, "", kSeeksCopied, false, {},
     Copied::kByFfmpeg},
    {"fmp4_phone_clip_copied_and_retimed", true, true, 0, "", kSeeksCopied, false, {},
     Copied::kByFfmpeg},
    {"ts_phone_clip_copied_and_retimed_segment_late", false, true, 0, "", kSeeksLate, false, {},
     Copied::kByFfmpeg, LateAfterFrame1019},
    {"fmp4_phone_clip_copied_and_retimed_older_ffmpeg", true, true, 0, "", kSeeksCopied, false,
     {}, Copied::kByOlderFfmpeg},
    {"fmp4_first_picture_dropped_b_pictures", true, false, 3, "100,100", kSeeksAroundTheSegmentEnds},
    {"fmp4_last_picture_dropped", true, false, 0, "149,149", kSeeksAroundTheSegmentEnds},
    {"fmp4_last_picture_dropped_b_pictures", true, false, 3, "149,149", kSeeksAroundTheSegmentEnds},
};
// clang-format on

// The picture (its place among the pictures by time) each frame of the grid shows, -1
// where none lies within 3/4 of a frame: the one whose presentation time is nearest the
// frame's (a tie to the earlier), from the pictures' sorted times (`frame` units apart
// on the grid, frame 0 at the first picture). The frames run to the last picture's.
std::vector<int> NearestPictures(const std::vector<long>& shown, long frame) {
    std::vector<int> frames;
    const long last = (shown.back() - shown.front() + frame / 2) / frame;
    for (long i = 0; i <= last; ++i) {
        const long t = shown.front() + i * frame;
        const auto after = std::lower_bound(shown.begin(), shown.end(), t);
        int best = -1;
        long nearest = 0;
        for (auto it = after == shown.begin() ? after : after - 1; it != shown.end() && it <= after;
             ++it) {
            const long d = std::labs(*it - t);
            if (best < 0 || d < nearest) {
                best = int(it - shown.begin());
                nearest = d;
            }
        }
        frames.push_back(4 * nearest <= 3 * frame ? best : -1);
    }
    return frames;
}

// The host's output less the notices of a late segment's wait (information events).
std::string WithoutLateNotices(const std::string& out) {
    return std::regex_replace(out,
                              std::regex("event type=1 title=\"ZEL Importer message\" text=\"A "
                                         "segment has not come from its server in [^\n]*\n"),
                              "");
}

class ImportHostVariableRate : public importhosttest::ImportHostHls,
                               public ::testing::WithParamInterface<RateCase> {};

TEST_P(ImportHostVariableRate, EachFrameShowsThePictureNearestItsOwnTime) {
    const RateCase& c = GetParam();
    const int width = c.phone ? 128 : 320, height = width * 9 / 16;
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const std::vector<double> bursts =
        c.phone ? std::vector<double>(std::begin(kPhoneBursts), std::end(kPhoneBursts))
                : std::vector<double>(std::begin(kBursts), std::end(kBursts));
    const std::string made = hlstest::HlsMedia::Get().Folder(
        c.phone ? std::string("variable_rate_") + (c.fmp4 ? "fmp4" : "ts") +
                      (c.frame_times ? "_frame_times" : "") +
                      (c.copied == Copied::kByFfmpeg         ? "_copied"
                       : c.copied == Copied::kByOlderFfmpeg ? "_copied_older"
                                                            : "")
                : std::string("listing_") + (c.fmp4 ? "fmp4" : "ts") + "_bf" +
                      std::to_string(c.b_pictures) + "_dropped_" +
                      std::string(c.dropped).substr(0, std::string(c.dropped).find(',')),
        [&c](const std::string& dir) {
            if (c.copied != Copied::kNo) {
                MakeCopiedPhoneClip(dir, c.fmp4, c.copied);
            } else if (c.phone) {
                MakePhoneClip(dir, c.fmp4, c.frame_times);
            } else {
                Make(dir, c.fmp4, c.b_pictures, 320, c.dropped, "", "", 10, 2, "");
            }
        });
    ServeWholeAndEdited(made, c.edit);
    ASSERT_FALSE(HasFatalFailure());
    // The pictures' times as the rendition's own file holds them, and ffmpeg's decode of
    // each (in the order of their times).
    long timescale = 0;
    const std::vector<long> shown =
        importhosttest::PictureTimes(Url("whole/stream_0.m3u8"), &timescale);
    const int rate = c.phone ? 30 : 25;
    ASSERT_GT(timescale, 0);
    ASSERT_EQ(timescale % rate, 0);
    ASSERT_EQ(shown.size(), c.phone ? 1799u : 249u);
    const std::vector<int> wanted = NearestPictures(shown, timescale / rate);
    const int frames = int(wanted.size());
    ASSERT_EQ(frames, c.phone ? 1800 : 250);
    const int missing = int(std::count(wanted.begin(), wanted.end(), -1));
    if (c.phone) {
        // The stream is slower than the grid: some pictures show on two frames, others on
        // none. Timed in frames, each picture lies on a frame: none shows on two, and a
        // frame next to two at one time has none.
        int twice = 0, never = 0;
        for (std::size_t i = 1; i < wanted.size(); ++i) {
            twice += wanted[i] == wanted[i - 1] ? 1 : 0;
            never += wanted[i] == wanted[i - 1] + 2 ? 1 : 0;
        }
        ASSERT_EQ(twice > 0, !c.frame_times);
        ASSERT_GT(never, 0);
        if (c.frame_times) ASSERT_GT(missing, int(c.lost.size()));
    }
    const std::string whole = Ffmpeg("-i '" + Url("whole/stream_0.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), shown.size() * bytes);

    // The frames `asked`, read as `got` with `lost` told lost: each frame the rule gives no
    // picture is lost, every other one is the picture nearest its time.
    const auto judge = [&](const std::string& got, const std::vector<int>& asked,
                           const std::vector<int>& lost, const std::string& out) {
        std::vector<int> pictures;
        for (int f : asked) {
            const bool told = std::find(lost.begin(), lost.end(), f) != lost.end();
            EXPECT_EQ(told, wanted[std::size_t(f)] < 0) << "frame " << f << "\n" << out;
            if (!told) pictures.push_back(std::max(wanted[std::size_t(f)], 0));
        }
        EXPECT_TRUE(importhosttest::PicturesAre(got, whole, pictures, bytes)) << out;
    };

    // Timed in frames: a frame shows a picture within one place (in order of time) of the
    // rule's, or, where the rule leaves it none, one of the two pictures either side of
    // its time; only the case's frames are lost (and the rule leaves those none).
    for (int f : c.lost) EXPECT_LT(wanted[std::size_t(f)], 0) << "frame " << f;
    const auto near = [&](int f) {
        const int w = wanted[std::size_t(f)];
        if (w >= 0) return std::vector<int>{w - 1, w, w + 1};
        const long t = shown.front() + long(f) * (timescale / rate);
        const int after = int(std::lower_bound(shown.begin(), shown.end(), t) - shown.begin());
        return std::vector<int>{after - 1, after};
    };
    // The pictures of the frames `asked` (-1 where told lost), each found among those
    // near its frame by ffmpeg's decode (45 dB or better, the best of them).
    const auto pictures_of = [&](const std::string& got, const std::vector<int>& asked,
                                 const std::vector<int>& lost, const std::string& out) {
        std::vector<int> found;
        std::size_t at = 0;
        for (int f : asked) {
            const bool told = std::find(lost.begin(), lost.end(), f) != lost.end();
            EXPECT_EQ(told, std::find(c.lost.begin(), c.lost.end(), f) != c.lost.end())
                << "frame " << f << "\n"
                << out;
            if (told) {
                found.push_back(-1);
                continue;
            }
            int best = -1;
            double best_psnr = 45.0;
            for (int p : near(f)) {
                if (p < 0 || std::size_t(p) >= shown.size() || (at + 1) * bytes > got.size())
                    continue;
                const double psnr = hostframe::Psnr(got.substr(at * bytes, bytes),
                                                    whole.substr(std::size_t(p) * bytes, bytes));
                if (psnr >= best_psnr) {
                    best = p;
                    best_psnr = psnr;
                }
            }
            EXPECT_GE(best, 0) << "frame " << f << " shows no picture near its time\n" << out;
            found.push_back(best);
            ++at;
        }
        EXPECT_EQ(got.size(), at * bytes) << out;
        return found;
    };

    // Read in order: every frame; the clip as long as its pictures; the sound's bursts on
    // their samples; frames without a picture reported lost, with the segment's text.
    int status = 0;
    const std::string video = folder_.Join("v.bgra"), audio = folder_.Join("a.f32");
    const std::string out =
        Host("open '" + Url("edited/master.m3u8") + "' --frames " + std::to_string(frames) +
                 " --dump-video " + video + " --dump-audio " + audio,
             &status);
    EXPECT_NE(
        out.find("info width=" + std::to_string(width) + " height=" + std::to_string(height) +
                 " rate=" + std::to_string(rate) + "/1 frames=" + std::to_string(frames) + " "),
        std::string::npos)
        << out;
    std::vector<int> read;  // timed in frames: each frame's picture read in order
    if (c.frame_times) {
        read = pictures_of(kelix_test::ReadFile(video), importhosttest::FirstFrames(frames),
                           importhosttest::LostFrames(out), out);
        // In order of time.
        int last = -1;
        for (int f = 0; f < frames; ++f) {
            EXPECT_GE(read[std::size_t(f)] < 0 ? last : read[std::size_t(f)], last)
                << "frame " << f << "\n"
                << out;
            last = std::max(last, read[std::size_t(f)]);
        }
    } else {
        judge(kelix_test::ReadFile(video), importhosttest::FirstFrames(frames),
              importhosttest::LostFrames(out), out);
    }
    const bool lost_any = c.frame_times ? !c.lost.empty() : missing > 0;
    if (lost_any) {
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("text=\"Pictures or sound are missing from a segment's media"),
                  std::string::npos)
            << out;
    } else {
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(WithoutLateNotices(out).find("event "), std::string::npos) << out;
    }
    // A late segment is waited for, and the wait told as a notice.
    if (c.edit != Untouched) EXPECT_NE(WithoutLateNotices(out), out) << out;
    std::vector<long> at;
    for (double burst : bursts) at.push_back(std::lround(burst * kRate));
    importhosttest::ExpectBurstsAt(kelix_test::ReadFile(audio), at, kTolerance);

    // By seeks, forward and back: frames that repeat a picture, frames after a picture
    // shown on none, frames lost, and others: each as read in order.
    std::vector<int> seeks = c.seeks;
    int repeats = 0, skips = 0;
    for (std::size_t i = 1; c.phone && i < wanted.size(); ++i) {
        if (wanted[i] == wanted[i - 1] && repeats < 4 && ++repeats) seeks.push_back(int(i));
        if (wanted[i] == wanted[i - 1] + 2 && skips < 4 && ++skips) seeks.push_back(int(i));
    }
    std::string list;
    for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
    const std::string sought = folder_.Join("s.bgra");
    const std::string run =
        Host("open '" + Url("edited/master.m3u8") + "' --seek " + list + " --dump-video " + sought,
             &status);
    if (!lost_any) {
        EXPECT_EQ(status, 0) << run;
    }
    if (c.frame_times) {
        const std::vector<int> found = pictures_of(kelix_test::ReadFile(sought), seeks,
                                                   importhosttest::LostFrames(run), run + list);
        for (std::size_t i = 0; i < seeks.size(); ++i)
            EXPECT_EQ(found[i], read[std::size_t(seeks[i])]) << "frame " << seeks[i] << "\n" << run;
    } else {
        judge(kelix_test::ReadFile(sought), seeks, importhosttest::LostFrames(run), run + list);
    }
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostVariableRate, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
