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

// A fragmented MP4 file (ftyp, moov, then moof+mdat pairs) cut into 2 s segments of
// several fragments each, by the fragments' decode times: `name`_init.mp4 and
// `name`_<k>.m4s with the playlist `name`.m3u8, and the same segments as byte ranges
// of the file itself in `name`_ranges.m3u8.
void CutIntoSegments(const std::string& dir, const std::string& name, double timescale) {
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
        if (piece.fragments < 2) throw std::runtime_error(name + ": a segment of one fragment");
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
void MakeAll(const std::string& dir) {
    const std::string frags = dir + "/frags";
    fs::create_directories(frags);
    hlstest::Shell(
        "cd '" + frags + "' && " + kFf + Sources() + "-map 0:v " + kPictures +
        "-video_track_timescale 12800 -f mp4 -movflags +frag_keyframe+empty_moov+default_base_moof "
        "-frag_duration 500000 v.mp4 -map 1:a -c:a aac -ac 2 -f mp4 "
        "-movflags +empty_moov+default_base_moof -frag_duration 500000 a.mp4");
    CutIntoSegments(frags, "v", 12800.0);
    CutIntoSegments(frags, "a", 48000.0);
    kelix_test::WriteFile(frags + "/master.m3u8", importhosttest::SoundMaster("v.m3u8", "a.m3u8"));
    kelix_test::WriteFile(frags + "/ranges.m3u8",
                          importhosttest::SoundMaster("v_ranges.m3u8", "a_ranges.m3u8"));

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
};

// ffmpeg writes its fragmented files (frags) without edit lists: the first picture
// shows two frames (its B-frame delay, 3,840 samples) after the clock's 0, and the
// sound's first AAC frame (1,024 samples of encoder delay) is not cut, so the burst lies
// 2,816 samples earlier on the pictures' time line than in ffmpeg's HLS (with edit lists).
constexpr long kNoEditLists = 1024 - 3840;

const Case kCases[] = {
    {"fragments", "frags/master.m3u8", "frags/v.m3u8", "", kFrames, true, kNoEditLists},
    {"fragments_pictures_only", "frags/v.m3u8", "frags/v.m3u8", "", kFrames, false, 0},
    {"fragments_in_byte_ranges", "frags/ranges.m3u8", "frags/v_ranges.m3u8", "", kFrames, true,
     kNoEditLists},
    {"map_again_by_uri", "plain/maps.m3u8", "plain/stream_0.m3u8", "", kFrames, true, 0},
    {"map_again_by_range", "single/maps.m3u8", "single/stream_0.m3u8", "", kFrames, true, 0},
    {"map_changed", "changed/master.m3u8", "changed/a/stream_0.m3u8", "changed/b/stream_0.m3u8",
     100, true, 0},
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
    fs::copy(hlstest::HlsMedia::Get().Folder("fragments_and_maps", MakeAll),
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
    EXPECT_GE(long(floats.size() / 8), long(kFrames) * kRate / 25 + std::min(c.shift, 0L)) << out;
    std::vector<long> wanted;
    for (double burst : kBursts) wanted.push_back(std::lround(burst * kRate) + c.shift);
    importhosttest::ExpectBurstsAt(floats, wanted, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostFragments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
