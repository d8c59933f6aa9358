// The import host program against fragmented-MP4 presentations laid out as packagers
// write them beyond one movie fragment per segment and one map per playlist, served by
// nginx on 127.0.0.1: segments of several moof+mdat pairs (CMAF chunks, short fragments
// joined), as files and as byte ranges of one file; EXT-X-MAP written again before every
// segment, by URI and by byte range; and a map that changes to another encoding midway.
// The pictures must be ffmpeg's decode of the same media (every one at 45 dB or better,
// all 200 of them), the sound must hold a 1 kHz burst at its time of the source (host
// time 0 is the first picture) and run to the clip's end, and nothing may be reported.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr long kRate = 48000;
constexpr int kFrames = 200;              // 8 s at 25 fps
constexpr double kBursts[] = {4.5, 7.0};  // seconds of the source
constexpr long kTolerance = 48;           // samples

const std::string kFf = "ffmpeg -nostdin -hide_banner -v error -y ";

// 8 s of 320x180 pictures at 25 fps (two B-frames, a key picture every 2 s) and stereo
// sound at 48 kHz, silent but for 50 ms of 1 kHz at each burst.
std::string Sources() {
    std::string bursts;
    for (double at : kBursts) {
        const std::string t = std::to_string(at);
        bursts +=
            "if(between(t\\," + t + "\\," + t + "+0.05)\\,0.8*sin(2*PI*1000*(t-" + t + "))\\,0)+";
    }
    return "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -f lavfi -i \"aevalsrc=" + bursts +
           "0:s=48000:d=8\" ";
}

const std::string kPictures =
    "-c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 "
    "-sc_threshold 0 ";
const std::string kAudioGroup =
    "-master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' "
    "stream_%v.m3u8";

// A master playlist of the pictures and the sound of two media playlists.
std::uint64_t BigEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | std::uint8_t(bytes.at(at + i));
    return value;
}

void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + std::size_t(i)) = char(value >> (24 - 8 * i));
}

// The fragmented file `from` with its fragment headers' default duration moved into the
// track's trex, the track's defaults given once (ISO BMFF allows either): each fragment
// header, its traf and moof lose the 4 bytes and its run's data offset points 4 earlier.
void DurationsIntoTrex(const std::string& from, const std::string& to) {
    const std::string file = kelix_test::ReadFile(from);
    std::string out;
    std::uint32_t duration = 0;
    for (std::size_t at = 0; at + 8 <= file.size();) {
        const std::size_t size = BigEndian(file, at, 4);
        if (size < 8) throw std::runtime_error("box of size " + std::to_string(size));
        std::string box = file.substr(at, size);
        at += size;
        const std::size_t tfhd = box.find("tfhd"), traf = box.find("traf"), trun = box.find("trun");
        if (box.compare(4, 4, "moof") != 0 || tfhd == std::string::npos ||
            trun == std::string::npos || !(BigEndian(box, tfhd + 5, 3) & 0x08)) {
            out += box;
            continue;
        }
        const std::uint64_t flags = BigEndian(box, tfhd + 5, 3);
        const std::size_t field = tfhd + 8 + 4 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0);
        duration = std::uint32_t(BigEndian(box, field, 4));
        box.erase(field, 4);
        box.at(tfhd + 7) = char(std::uint8_t(box.at(tfhd + 7)) & ~0x08);
        for (std::size_t type : {std::size_t(4), traf, tfhd})
            PutBigEndian(box, type - 4, std::uint32_t(BigEndian(box, type - 4, 4) - 4));
        if (BigEndian(box, trun - 4 + 5, 3) & 0x1)
            PutBigEndian(box, trun - 4 + 12, std::uint32_t(BigEndian(box, trun - 4 + 12, 4) - 4));
        out += box;
    }
    const std::size_t trex = out.find("trex");
    if (duration == 0 || trex == std::string::npos) throw std::runtime_error(from + ": no trex");
    PutBigEndian(out, trex + 16, duration);
    kelix_test::WriteFile(to, out);
}

// A fragmented MP4 file (ftyp, moov, then moof+mdat pairs) cut into 2 s segments of
// `least` fragments or more each, by the fragments' decode times: `name`_init.mp4 and
// `name`_<k>.m4s with the playlist `name`.m3u8, and the same segments as byte ranges
// of the file itself in `name`_ranges.m3u8.
void CutIntoSegments(const std::string& dir, const std::string& name, double timescale,
                     int least = 2) {
    const std::string file = kelix_test::ReadFile(dir + "/" + name + ".mp4");
    struct Piece {
        std::size_t at = 0, size = 0;
        double start = 0;
        int fragments = 0;
    };
    std::size_t init_size = 0;
    std::map<int, Piece> segments;
    for (std::size_t at = 0; at + 8 <= file.size();) {
        const std::size_t size = BigEndian(file, at, 4);
        const std::string type = file.substr(at + 4, 4);
        if (size < 8) throw std::runtime_error("box of size " + std::to_string(size));
        if (type == "moof") {
            if (init_size == 0) init_size = at;
            const std::size_t tfdt = file.find("tfdt", at);
            const bool wide = file.at(tfdt + 4) == 1;
            const double start = double(BigEndian(file, tfdt + 8, wide ? 8 : 4)) / timescale;
            const std::size_t mdat = at + size;
            const std::size_t end = mdat + BigEndian(file, mdat, 4);
            Piece& piece = segments[int(std::floor(start / 2.0 + 1e-3))];
            if (piece.fragments++ == 0) {
                piece.at = at;
                piece.start = start;
            }
            piece.size = end - piece.at;
            at = end;
            continue;
        }
        at += size;
    }
    std::string files, ranges;
    const std::string head =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n";
    files = head + "#EXT-X-MAP:URI=\"" + name + "_init.mp4\"\n";
    ranges = head + "#EXT-X-MAP:URI=\"" + name + ".mp4\",BYTERANGE=\"" + std::to_string(init_size) +
             "@0\"\n";
    kelix_test::WriteFile(dir + "/" + name + "_init.mp4", file.substr(0, init_size));
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        const Piece& piece = it->second;
        // Each segment holds several fragments, or the case would test nothing.
        if (piece.fragments < least) throw std::runtime_error(name + ": a segment of one fragment");
        const auto next = std::next(it);
        const double length = (next == segments.end() ? 8.0 : next->second.start) - piece.start;
        const std::string extinf = "#EXTINF:" + std::to_string(length) + ",\n";
        const std::string segment = name + "_" + std::to_string(it->first) + ".m4s";
        kelix_test::WriteFile(dir + "/" + segment, file.substr(piece.at, piece.size));
        files += extinf + segment + "\n";
        ranges += extinf + "#EXT-X-BYTERANGE:" + std::to_string(piece.size) + "@" +
                  std::to_string(piece.at) + "\n" + name + ".mp4\n";
    }
    kelix_test::WriteFile(dir + "/" + name + ".m3u8", files + "#EXT-X-ENDLIST\n");
    kelix_test::WriteFile(dir + "/" + name + "_ranges.m3u8", ranges + "#EXT-X-ENDLIST\n");
}

// The playlist with its EXT-X-MAP line written again before every segment.
void MapBeforeEverySegment(const std::string& from, const std::string& to) {
    const std::string text = hlstest::FileText(from);
    std::smatch map;
    if (!std::regex_search(text, map, std::regex("#EXT-X-MAP:[^\\n]*\\n")))
        throw std::runtime_error("no map in " + from);
    const std::string line = map.str();
    std::string edited = std::regex_replace(text, std::regex("#EXT-X-MAP:[^\\n]*\\n"), "");
    edited = std::regex_replace(edited, std::regex("#EXTINF:"), line + "#EXTINF:");
    kelix_test::WriteFile(to, edited);
}

// The segments of `a`'s playlist before `from` under a's map, then those of `b`'s (the
// same source encoded otherwise) from `from` on under b's map.
std::string ChangedMap(const std::string& dir, const std::string& playlist, int from) {
    std::string out =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (const char* part : {"a", "b"}) {
        const std::string text = hlstest::FileText(dir + "/" + part + "/" + playlist);
        std::smatch map;
        if (!std::regex_search(text, map, std::regex("#EXT-X-MAP:URI=\"([^\"]+)\"")))
            throw std::runtime_error("no map in " + playlist);
        out += "#EXT-X-MAP:URI=\"" + std::string(part) + "/" + map[1].str() + "\"\n";
        const std::regex segment("#EXTINF:([^\\n]*)\\n([^#\\n][^\\n]*)\\n");
        int index = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), segment);
             it != std::sregex_iterator(); ++it, ++index) {
            if ((part[0] == 'a') != (index < from)) continue;
            out += "#EXTINF:" + (*it)[1].str() + "\n" + part + "/" + (*it)[2].str() + "\n";
        }
    }
    return out + "#EXT-X-ENDLIST\n";
}

// Every presentation of the table, each in a sub-folder:
//   frags   one fragmented MP4 file per rendition (fragments of at most 0.5 s, a new one
//           at each key picture), cut into 2 s segments of four fragments each, as files
//           and as byte ranges of the file
//   plain   ffmpeg's HLS in fragmented MP4, its map written again before every segment
//   single  the same as byte ranges of one file per rendition, the map's range repeated
//   changed the first two segments of one encoding, then the rest of another (High and
//           Main profile pictures, sound at two bit rates) under a map of its own
//   trex    the frags files with each fragment header's default duration moved into the
//           track's trex, listed as byte ranges
//   gst     GStreamer's mp4mux of the same encoding, a fragmented file per track, listed
//           as byte ranges of it, a fragment a segment: each sample's duration lies in
//           its run alone (none in the fragment's header or the track's trex); with the
//           master's FRAME-RATE and without it
void MakeAll(const std::string& dir) {
    const std::string frags = dir + "/frags";
    fs::create_directories(frags);
    hlstest::Shell(
        "cd '" + frags + "' && " + kFf + Sources() + "-map 0:v " + kPictures +
        "-video_track_timescale 12800 -f mp4 -movflags +frag_keyframe+empty_moov+default_base_moof "
        "-frag_duration 500000 v.mp4 -map 1:a -c:a aac -ac 2 -f mp4 "
        "-movflags +empty_moov+default_base_moof -frag_duration 500000 a.mp4");
    const std::string trex = dir + "/trex";
    fs::create_directories(trex);
    for (const char* track : {"v", "a"})
        DurationsIntoTrex(frags + "/" + track + ".mp4", trex + "/" + track + ".mp4");
    for (const std::string& at : {frags, trex}) {
        CutIntoSegments(at, "v", 12800.0);
        CutIntoSegments(at, "a", 48000.0);
        kelix_test::WriteFile(at + "/master.m3u8", importhosttest::SoundMaster("v.m3u8", "a.m3u8"));
        kelix_test::WriteFile(at + "/ranges.m3u8",
                              importhosttest::SoundMaster("v_ranges.m3u8", "a_ranges.m3u8"));
    }

    for (const std::string form : {"plain", "single"}) {
        const std::string at = dir + "/" + form;
        fs::create_directories(at);
        hlstest::Shell("cd '" + at + "' && " + kFf + Sources() + "-map 0:v -map 1:a " + kPictures +
                       "-c:a aac -ac 2 -f hls -hls_playlist_type vod -hls_time 2 " +
                       "-hls_segment_type fmp4 " +
                       (form == "single" ? "-hls_flags single_file " : "") + kAudioGroup);
        for (const char* n : {"0", "1"})
            MapBeforeEverySegment(at + "/stream_" + n + ".m3u8", at + "/maps_" + n + ".m3u8");
        kelix_test::WriteFile(at + "/maps.m3u8",
                              importhosttest::SoundMaster("maps_0.m3u8", "maps_1.m3u8"));
    }

    const std::string changed = dir + "/changed";
    for (const char* part : {"a", "b"}) {
        const std::string at = changed + "/" + part;
        fs::create_directories(at);
        const bool first = part[0] == 'a';
        hlstest::Shell("cd '" + at + "' && " + kFf + Sources() + "-map 0:v -map 1:a " + kPictures +
                       (first ? "-profile:v high " : "-profile:v main ") + "-c:a aac -ac 2 " +
                       (first ? "-b:a 128k " : "-b:a 96k ") +
                       "-f hls -hls_playlist_type vod -hls_time 2 -hls_segment_type fmp4 " +
                       kAudioGroup);
    }
    if (kelix_test::ReadFile(changed + "/a/init_0.mp4") ==
        kelix_test::ReadFile(changed + "/b/init_0.mp4"))
        throw std::runtime_error("the two encodings have one map");
    kelix_test::WriteFile(changed + "/changed_0.m3u8", ChangedMap(changed, "stream_0.m3u8", 2));
    kelix_test::WriteFile(changed + "/changed_1.m3u8", ChangedMap(changed, "stream_1.m3u8", 2));
    kelix_test::WriteFile(changed + "/master.m3u8",
                          importhosttest::SoundMaster("changed_0.m3u8", "changed_1.m3u8"));

    const std::string gst = dir + "/gst";
    fs::create_directories(gst);
    hlstest::Shell("cd '" + gst + "' && " + kFf + Sources() + "-map 0:v -map 1:a " + kPictures +
                   "-c:a aac -ac 2 source.mp4");
    for (const char* track : {"h264parse", "aacparse"})
        hlstest::Shell("cd '" + gst + "' && timeout 120 gst-launch-1.0 -q filesrc location=source.mp4 ! qtdemux ! " +
                       track + " ! mp4mux fragment-duration=2000 ! filesink location=" +
                       (track[0] == 'h' ? "v.mp4" : "a.mp4"));
    // The layout the rows are about: no default duration in any fragment header.
    const std::string v = kelix_test::ReadFile(gst + "/v.mp4");
    for (std::size_t at = v.find("tfhd"); at != std::string::npos; at = v.find("tfhd", at + 4))
        if (std::uint8_t(v.at(at + 7)) & 0x08) throw std::runtime_error("tfhd with a duration");
    CutIntoSegments(gst, "v", 2500.0, 1);
    CutIntoSegments(gst, "a", 48000.0, 1);
    const std::string master = importhosttest::SoundMaster("v_ranges.m3u8", "a_ranges.m3u8");
    kelix_test::WriteFile(gst + "/master.m3u8", master);
    kelix_test::WriteFile(gst + "/undeclared.m3u8",
                          std::regex_replace(master, std::regex(",FRAME-RATE=[0-9.]+"), ""));
}

struct Case {
    const char* name;
    const char* playlist;  // what the host opens
    // The playlists whose pictures ffmpeg decodes: the first for pictures before
    // `switch_at`, the second (when given) from there on.
    const char* pictures;
    const char* later_pictures;
    int switch_at;
    bool sound;
    // How much later than its source time the sound lies on the pictures' time line, in
    // samples.
    long shift;
    // The samples of sound the media holds from its first (GStreamer's demuxer leaves out
    // the source's AAC frames of encoder delay and of padding at the end: 374 of them).
    long sound_length = long(kFrames) * kRate / 25;
};

// ffmpeg writes its fragmented files (frags) without edit lists: the first picture
// shows two frames (its B-frame delay, 3,840 samples) after the clock's 0, and the
// sound's first AAC frame (1,024 samples of encoder delay) is not cut, so the burst lies
// 2,816 samples earlier on the pictures' time line than in ffmpeg's HLS (with edit lists).
constexpr long kNoEditLists = 1024 - 3840;
// GStreamer's demuxer drops the AAC frame of encoder delay that the source's edit list
// cuts, and its muxer writes no edit lists: the sound starts at the source's 0, the first
// picture two frames later.
constexpr long kNoDelayNoEditLists = -3840;

const Case kCases[] = {
    {"fragments", "frags/master.m3u8", "frags/v.m3u8", "", kFrames, true, kNoEditLists},
    {"fragments_pictures_only", "frags/v.m3u8", "frags/v.m3u8", "", kFrames, false, 0},
    {"fragments_in_byte_ranges", "frags/ranges.m3u8", "frags/v_ranges.m3u8", "", kFrames, true,
     kNoEditLists},
    {"map_again_by_uri", "plain/maps.m3u8", "plain/stream_0.m3u8", "", kFrames, true, 0},
    {"map_again_by_range", "single/maps.m3u8", "single/stream_0.m3u8", "", kFrames, true, 0},
    {"map_changed", "changed/master.m3u8", "changed/a/stream_0.m3u8", "changed/b/stream_0.m3u8",
     100, true, 0},
    {"durations_in_trex", "trex/ranges.m3u8", "frags/v_ranges.m3u8", "", kFrames, true,
     kNoEditLists},
    {"gstreamer_durations_in_runs", "gst/master.m3u8", "gst/v_ranges.m3u8", "", kFrames, true,
     kNoDelayNoEditLists, 374 * 1024},
    {"gstreamer_durations_in_runs_no_frame_rate", "gst/undeclared.m3u8", "gst/v_ranges.m3u8", "",
     kFrames, true, kNoDelayNoEditLists, 374 * 1024},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ImportHostFragments : public importhosttest::ImportHostHls,
                            public ::testing::WithParamInterface<Case> {
protected:
    // Pictures as ffmpeg decodes the playlist, in its order.
    std::string Pictures(const std::string& playlist) {
        return Ffmpeg("-i '" + Url("fragments/" + playlist) +
                      "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    }
};

TEST_P(ImportHostFragments, EveryFragmentAndMapIsRead) {
    const Case& c = GetParam();
    fs::copy(hlstest::HlsMedia::Get().Folder("fragment_layouts", MakeAll),
             peer_->Get("root") + "/fragments", fs::copy_options::recursive);
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out = Host("open '" + Url("fragments/" + std::string(c.playlist)) +
                                     "' --frames " + std::to_string(kFrames) + " --dump-video " +
                                     video + (c.sound ? " --dump-audio " + audio : std::string()),
                                 &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find(std::string("info width=320 height=180 rate=25/1 frames=200 ") +
                       (c.sound ? "audio_rate=48000 channels=2 " : "audio_rate=0 channels=0 ")),
              std::string::npos)
        << out;
    // Nothing lost, nothing to report.
    EXPECT_EQ(out.find("event "), std::string::npos) << out;

    const std::size_t bytes = 320 * 180 * 4;
    std::string expected = Pictures(c.pictures);
    if (*c.later_pictures) {
        const std::string later = Pictures(c.later_pictures);
        ASSERT_EQ(later.size(), kFrames * bytes);
        expected = expected.substr(0, c.switch_at * bytes) + later.substr(c.switch_at * bytes);
    }
    ASSERT_EQ(expected.size(), kFrames * bytes);
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected,
                                            importhosttest::FirstFrames(kFrames), bytes));
    if (!c.sound) return;

    const std::string floats = kelix_test::ReadFile(audio);
    // All of the clip's sound, to where it ends on the pictures' time line: sound that
    // starts before the first picture (a negative shift) ends that much earlier there.
    EXPECT_GE(long(floats.size() / 8), c.sound_length + std::min(c.shift, 0L)) << out;
    std::vector<long> wanted;
    for (double burst : kBursts) wanted.push_back(std::lround(burst * kRate) + c.shift);
    importhosttest::ExpectBurstsAt(floats, wanted, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostFragments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GStreamer's fragments of 8 s of pictures at 15 frames a second, a rate the host does not
// take, timed only by their runs, with sound in an AUDIO rendition and no FRAME-RATE in the
// master: nothing gives the picture a rate.
void MakeUntimedPicture(const std::string& dir) {
    hlstest::Shell("cd '" + dir + "' && " + kFf +
                   "-f lavfi -i testsrc2=size=320x180:rate=15:duration=8 -f lavfi -i "
                   "\"aevalsrc=0:s=48000:d=8\" -map 0:v -map 1:a -c:v libx264 -preset veryfast "
                   "-g 30 -c:a aac -ac 2 source.mp4");
    for (const char* track : {"h264parse", "aacparse"})
        hlstest::Shell("cd '" + dir +
                       "' && timeout 120 gst-launch-1.0 -q filesrc location=source.mp4 ! qtdemux ! " +
                       track + " ! mp4mux fragment-duration=2000 ! filesink location=" +
                       (track[0] == 'h' ? "v.mp4" : "a.mp4"));
    CutIntoSegments(dir, "v", 1500.0, 1);
    CutIntoSegments(dir, "a", 48000.0, 1);
    kelix_test::WriteFile(dir + "/master.m3u8",
                          std::regex_replace(importhosttest::SoundMaster("v_ranges.m3u8",
                                                                         "a_ranges.m3u8"),
                                             std::regex(",FRAME-RATE=[0-9.]+"), ""));
}

class ImportHostPictureRefused : public importhosttest::ImportHostHls {};

// A presentation with a picture that cannot be read is refused, the event naming why: it
// is not opened as its sound alone. Its stream is timed at 15 frames a second.
TEST_F(ImportHostPictureRefused, APictureWithoutARateIsRefusedNotLeftOut) {
    fs::copy(hlstest::HlsMedia::Get().Folder("gstreamer_untimed_picture", MakeUntimedPicture),
             peer_->Get("root") + "/untimed", fs::copy_options::recursive);
    int status = 0;
    const std::string out =
        Host("open '" + Url("untimed/master.m3u8") + "' --frames 10", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("info width=0"), std::string::npos) << out;
    EXPECT_NE(out.find(importhosttest::ErrorEvent(importhosttest::kNoFrameRate)), std::string::npos)
        << out;
    // The report before it names the rate the stream's own timing gives, and that the
    // playlist gives none.
    EXPECT_NE(out.find("the video's own timing (VUI) gives 15 fps"), std::string::npos) << out;
    EXPECT_NE(out.find("the playlist gives no FRAME-RATE"), std::string::npos) << out;
}

}  // namespace
