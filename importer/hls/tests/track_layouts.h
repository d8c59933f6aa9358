#pragma once
// ffmpeg's muxed fragmented-MP4 HLS of one source in the track and run layouts the tests
// read, each in a folder of its own with index.m3u8 (the media playlist) and master.m3u8
// (naming it as the picture's variant and as the AUDIO rendition):
//   sound_first      ffmpeg's own, the sound's track first (as any input with its sound
//                    first gives)
//   picture_first    ffmpeg's own, the picture's track first
//   swapped_ids      sound_first with the track_IDs swapped (the sound 2, the picture 1)
//   picture_id_7     sound_first with the picture's track_ID 7 (its trex beside the sound's)
//   two_runs         sound_first with each track's run split in two in every fragment
//   two_runs_second_without_offset   the same, the later run without a data offset
//   explicit_bases   sound_first with explicit base data offsets, runs without data offsets
// The sources beside them: v.mp4 (8 s of 320x180 pictures at 25 fps, two B pictures, a key
// picture every 2 s) and a.m4a (stereo AAC, silent but for 50 ms of 1 kHz at each burst).
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "importer/hls/tests/fragment_rewrite.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace tracklayouts {

inline const std::vector<double> kBursts = {2.5, 5.5};  // seconds of the source
constexpr int kFrames = 200;

inline const std::vector<std::string> kLayouts = {
    "sound_first", "picture_first",  "swapped_ids", "picture_id_7", "two_runs",
    "two_runs_second_without_offset", "explicit_bases"};

// A copy of the folder `from` as `to` with `edit` applied to every segment and, when
// `init`, to the init section.
template <class Edit>
void Rewritten(const std::string& from, const std::string& to, bool init, Edit edit) {
    namespace fs = std::filesystem;
    fs::copy(from, to, fs::copy_options::recursive);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(to))
        if (entry.path().extension() == ".m4s") files.push_back(entry.path().string());
    if (files.empty()) throw std::runtime_error("no segments in " + from);
    if (init) files.push_back(to + "/init.mp4");
    for (const std::string& file : files)
        kelix_test::WriteFile(file, edit(kelix_test::ReadFile(file)));
}

inline void Make(const std::string& dir) {
    namespace fs = std::filesystem;
    const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    std::string bursts;
    for (double at : kBursts) {
        const std::string t = std::to_string(at);
        bursts +=
            "if(between(t\\," + t + "\\," + t + "+0.05)\\,0.8*sin(2*PI*1000*(t-" + t + "))\\,0)+";
    }
    hlstest::Shell(ff + "-f lavfi -i \"aevalsrc=" + bursts + "0:s=48000:d=8\" -c:a aac -ac 2 a.m4a");
    hlstest::Shell(ff +
                   "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -preset "
                   "veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 v.mp4");
    for (const bool sound_first : {true, false}) {
        const std::string at = dir + (sound_first ? "/sound_first" : "/picture_first");
        fs::create_directories(at);
        hlstest::Shell("cd '" + at + "' && ffmpeg -nostdin -hide_banner -v error -y -i ../a.m4a "
                       "-i ../v.mp4 " +
                       (sound_first ? "-map 0:a -map 1:v " : "-map 1:v -map 0:a ") +
                       "-c copy -f hls -hls_playlist_type vod -hls_time 2 "
                       "-hls_segment_type fmp4 index.m3u8");
    }
    // ffmpeg numbers the tracks in their order: the sound 1, the picture 2.
    const std::string from = dir + "/sound_first";
    Rewritten(from, dir + "/swapped_ids", true, [](const std::string& s) {
        return fragtest::RenumberTracks(s, {{1, 2}, {2, 1}});
    });
    Rewritten(from, dir + "/picture_id_7", true,
              [](const std::string& s) { return fragtest::RenumberTracks(s, {{2, 7}}); });
    Rewritten(from, dir + "/two_runs", false, [](const std::string& s) {
        return fragtest::SplitRuns(fragtest::SplitRuns(s, 1, true), 2, true);
    });
    Rewritten(from, dir + "/two_runs_second_without_offset", false, [](const std::string& s) {
        return fragtest::SplitRuns(fragtest::SplitRuns(s, 1, false), 2, false);
    });
    Rewritten(from, dir + "/explicit_bases", false,
              [](const std::string& s) { return fragtest::ExplicitBases(s); });
    for (const std::string& layout : kLayouts)
        kelix_test::WriteFile(
            dir + "/" + layout + "/master.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio\","
            "DEFAULT=YES,URI=\"index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,"
            "RESOLUTION=320x180,FRAME-RATE=25.000,AUDIO=\"aud\"\nindex.m3u8\n");
}

// The folder of every layout, made on first use.
inline std::string Folder() {
    return hlstest::HlsMedia::Get().Folder("fmp4_track_layouts", Make);
}

}  // namespace tracklayouts
