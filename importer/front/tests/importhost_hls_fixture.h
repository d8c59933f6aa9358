#pragma once
// The fixture of the import host's tests against nginx on 127.0.0.1: private
// cache and home folders, presentations copied into the server's root, the
// import host program (the installed module) and ffmpeg run with their output kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_run.h"
#include "importer/hls/tests/served_hls.h"
#include "importer/net/tests/hls_media.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace importhosttest {

namespace fs = std::filesystem;

class ImportHostHls : public hlstest::ServedHls {
protected:
    void SetUp() override {
        UsePrivateFolders(folder_.Path());
        hlstest::ServedHls::SetUp();
    }
    std::string Host(const std::string& arguments, int* status) {
        return RunHost({folder_.Path()}, arguments, status);
    }
    static std::string Ffmpeg(const std::string& arguments) {
        return importhosttest::Ffmpeg(arguments);
    }
    // The presentation in `made` served as it is under "whole" and, after `edit`, under
    // "edited".
    void ServeWholeAndEdited(const std::string& made, void (*edit)(const std::string& dir)) {
        const std::string root = peer_->Get("root");
        fs::copy(made, root + "/whole", fs::copy_options::recursive);
        fs::copy(made, root + "/edited", fs::copy_options::recursive);
        edit(root + "/edited");
    }
    // Serves `made` as ServeWholeAndEdited does and reads the edited one's first `frames`
    // pictures and its sound into the folder's v.bgra and a.f32: the host's output.
    std::string ReadEdited(const std::string& made, void (*edit)(const std::string& dir),
                           int frames, int* status) {
        ServeWholeAndEdited(made, edit);
        if (HasFatalFailure()) return "";
        return Host("open '" + Url("edited/master.m3u8") + "' --frames " + std::to_string(frames) +
                        " --dump-video " + folder_.Join("v.bgra") + " --dump-audio " +
                        folder_.Join("a.f32"),
                    status);
    }

    // A copy of the module in a folder of its own beside an "ingestor.xml" of `settings`
    // (its sections' XML; a link would be followed back to the installed folder): the
    // path to load. Each call makes a folder of its own.
    std::string ConfiguredModule(const std::string& settings) {
        const std::string plugin = folder_.MakeFolder("plugin" + std::to_string(++modules_));
        const fs::path installed = fs::path(KELIX_INGESTOR_MODULE).parent_path();
        fs::copy_file(KELIX_INGESTOR_MODULE, plugin + "/ingestor.so");
        fs::create_directory_symlink(installed / "codecs", plugin + "/codecs");
        kelix_test::WriteFile(plugin + "/ingestor.xml",
                              "<PluginConfiguration>" + settings + "</PluginConfiguration>");
        return plugin + "/ingestor.so";
    }

    // Reads `frames` pictures of the presentation at `url` into the folder's `name`.bgra
    // and holds them against `expected` (ffmpeg's decode, pictures of `bytes`): all there,
    // none lost, status 0. Gives the host's output.
    std::string ImportWhole(const std::string& url, int frames, const std::string& name,
                            const std::string& expected, std::size_t bytes);

    kelix_test::TempFolder folder_{"importhost_hls"};
    int modules_ = 0;
};

// The frames the host's output says were lost, in the order it read them.
inline std::vector<int> LostFrames(const std::string& out) {
    std::vector<int> lost;
    static const std::regex kLost("\nframe ([0-9]+) lost\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), kLost);
         it != std::sregex_iterator(); ++it)
        lost.push_back(std::stoi((*it)[1].str()));
    return lost;
}

// The frames `asked` as the host gave them (`got`, `out`, `status`): each lost exactly
// when `lost` holds it, every other one ffmpeg's decode of its source picture (in `whole`,
// pictures of `bytes`). The frames go with the segment that failed, told by its failure
// alone: none is told missing from a neighbour's media.
inline void ExpectPicturesOrLost(const std::vector<int>& asked, const std::string& got,
                                 const std::string& out, int status, const std::set<int>& lost,
                                 const std::string& whole, std::size_t bytes) {
    const std::vector<int> told = LostFrames(out);
    std::vector<int> wanted_lost, came;
    for (int f : asked) (lost.count(f) ? wanted_lost : came).push_back(f);
    EXPECT_EQ(told, wanted_lost) << out;
    EXPECT_EQ(out.find("missing from a segment's media"), std::string::npos) << out;
    EXPECT_EQ(status, wanted_lost.empty() ? 0 : 1) << out;
    EXPECT_TRUE(PicturesAre(got, whole, came, bytes)) << out;
}

inline std::string ImportHostHls::ImportWhole(const std::string& url, int frames,
                                              const std::string& name, const std::string& expected,
                                              std::size_t bytes) {
    const std::string video = folder_.Join(name + ".bgra");
    int status = 1;
    const std::string out =
        Host("open '" + url + "' --frames " + std::to_string(frames) + " --dump-video " + video,
             &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" frames=" + std::to_string(frames) + " "), std::string::npos) << out;
    EXPECT_TRUE(LostFrames(out).empty()) << out;
    EXPECT_TRUE(PicturesAre(kelix_test::ReadFile(video), expected, FirstFrames(frames), bytes));
    return out;
}

// The segment URIs of the media playlist file `playlist`, and its map's in *map, if any.
inline std::vector<std::string> Segments(const std::string& playlist, std::string* map) {
    std::vector<std::string> uris;
    std::istringstream lines(hlstest::FileText(playlist));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#EXT-X-MAP:URI=\"", 0) == 0)
            *map = line.substr(16, line.find('"', 16) - 16);
        if (!line.empty() && line[0] != '#') uris.push_back(line);
    }
    return uris;
}

// Segment `hole` (from 0) of `dir`/stream_0.m3u8 marked EXT-X-GAP in the playlist (the
// file stays, unread).
inline void MarkGap(const std::string& dir, int hole) {
    const std::string path = dir + "/stream_0.m3u8";
    const std::string text = hlstest::FileText(path);
    std::size_t at = text.find("#EXTINF");
    for (int i = 0; i < hole && at != std::string::npos; ++i) at = text.find("#EXTINF", at + 1);
    ASSERT_NE(at, std::string::npos);
    kelix_test::WriteFile(path, text.substr(0, at) + "#EXT-X-GAP\n" + text.substr(at));
}

// Segment `hole` (from 0) of `dir`/stream_0.m3u8 gone from the server: answered 404.
inline void LoseSegment(const std::string& dir, int hole) {
    std::string map;
    const std::vector<std::string> uris = Segments(dir + "/stream_0.m3u8", &map);
    ASSERT_GT(uris.size(), std::size_t(hole));
    ASSERT_TRUE(fs::remove(dir + "/" + uris[std::size_t(hole)]));
}

// `seconds` of 320x180p25 pictures with a key picture every `gop` as ffmpeg's HLS
// transport streams of `segment` seconds in `dir`: stream.m3u8 and seg<n>.ts.
inline void MakeTsStream(const std::string& dir, const std::string& seconds, int gop,
                         const std::string& segment) {
    const std::string g = std::to_string(gop);
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=" +
                   seconds + " -c:v libx264 -preset ultrafast -g " + g + " -keyint_min " + g +
                   " -sc_threshold 0 -f hls -hls_playlist_type vod -hls_time " + segment +
                   " -hls_segment_filename 'seg%d.ts' stream.m3u8");
}

// A master of one 320x180 variant at 25 fps, its playlist at `variant`.
inline std::string OneVariantMaster(const std::string& variant) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,FRAME-RATE=25.000\n" +
           variant + "\n";
}

// The event the host shows for an importer's failed open.
inline std::string ErrorEvent(const std::string& text) {
    return "event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an error [" +
           text + "]\"";
}

// The refusal of a picture without a usable frame rate (a report before it names the rates
// found).
inline const std::string kNoFrameRate =
    "No usable frame rate: neither the video's own timing, the playlist's FRAME-RATE nor the "
    "samples' timestamps give 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 fps (the report before "
    "names the rate each gives)";

// The terms of an aevalsrc expression that is silent but for 50 ms of 1 kHz from each
// of `times` (seconds), each ending in '+': the tests' bursts.
inline std::string BurstTerms(const std::vector<double>& times) {
    std::string terms;
    for (double at : times) {
        const std::string t = std::to_string(at);
        terms +=
            "if(between(t\\," + t + "\\," + t + "+0.05)\\,0.8*sin(2*PI*1000*(t-" + t + "))\\,0)+";
    }
    return terms;
}

// The first sample of channel 0 of the interleaved stereo `floats` at or after `from`
// whose size reaches half that of the tests' 1 kHz bursts: its onset, a few samples into
// its first cycle (-1: none).
inline long Onset(const std::string& floats, long from) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const long frames = long(floats.size() / 8);
    for (long i = std::max(from, 0L); i < frames; ++i)
        if (std::fabs(f[2 * i]) >= 0.4f) return i;
    return -1;
}

// Each burst's onset in `floats` (48 kHz stereo) lies within `tolerance` samples of the
// sample where it is wanted, the bursts in order.
inline void ExpectBurstsAt(const std::string& floats, const std::vector<long>& wanted,
                           long tolerance) {
    long from = 0;
    for (long at : wanted) {
        const long onset = Onset(floats, from);
        EXPECT_LE(std::labs(onset - at), tolerance)
            << "burst at sample " << onset << ", wanted at " << at;
        from = std::max(onset, 0L) + 4800;
    }
}

// `seconds` of p25 pictures with a key picture at every segment's start (segments of
// `segment` seconds), and stereo AAC that is silent but for 50 ms of 1 kHz at each of
// `bursts` (seconds of the source), as ffmpeg's HLS with the sound in an AUDIO rendition:
// transport streams or fragmented MP4, FRAME-RATE declared; `b_pictures` B pictures at most
// between references, pictures of `size` ("WxH"). With `dropped` ("from,to"), the encoder
// never sees the source pictures from to to (as a capture that drops frames): the others
// keep their timestamps, a key picture still at every segment's start. With `keys`
// (seconds, "0,1.5,4.2"), the key pictures are there alone, segments beginning at each
// that lies `segment` or more after the last segment's start: segments of uneven lengths.
// `x264` is passed to the encoder as its parameters ("open-gop=1"); with `sound_dropped`
// ("from,to"), the AAC frames from to to (counted from 0, the priming frame first) are
// dropped after coding, the others keeping their timestamps. With `headers_at_keys` the
// parameter sets go before every key picture, an open group's too, as segmenters write
// them (ffmpeg's transport streams carry them only before IDR pictures): each segment
// can be decoded alone.
inline void MakeBurstPresentation(const std::string& dir, bool fmp4, double seconds, double segment,
                                  const std::vector<double>& bursts, int b_pictures = 2,
                                  const std::string& size = "320x180",
                                  const std::string& dropped = "", const std::string& keys = "",
                                  const std::string& x264 = "",
                                  const std::string& sound_dropped = "",
                                  bool headers_at_keys = false) {
    const std::string sound = BurstTerms(bursts);
    std::ostringstream time;
    time << segment;
    const std::string gop = std::to_string(std::lround((keys.empty() ? segment : seconds) * 25));
    const std::string forced = keys.empty() ? "" : " -force_key_frames " + keys;
    std::ostringstream length_text;
    length_text << seconds;
    const std::string length = length_text.str();
    const std::string drop =
        dropped.empty()
            ? ""
            : " -vf \"select=not(between(n\\," + dropped.substr(0, dropped.find(',')) + "\\," +
                  dropped.substr(dropped.find(',') + 1) +
                  "))\" -fps_mode passthrough -force_key_frames \"expr:gte(t,n_forced*" +
                  time.str() + ")\"";
    const std::string sound_drop =
        sound_dropped.empty() ? ""
                              : " -bsf:a \"noise=drop=between(n\\," +
                                    sound_dropped.substr(0, sound_dropped.find(',')) + "\\," +
                                    sound_dropped.substr(sound_dropped.find(',') + 1) + ")\"";
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y "
                   "-f lavfi -i testsrc2=size=" +
                   size + ":rate=25:duration=" + length + " -f lavfi -i \"aevalsrc=" + sound +
                   "0:s=48000:d=" + length + "\" -map 0:v -map 1:a" + drop + forced +
                   " -c:v libx264 -preset veryfast" +
                   (x264.empty() ? "" : " -x264-params " + x264) +
                   (headers_at_keys ? " -bsf:v dump_extra=freq=keyframe" : "") + " -bf " +
                   std::to_string(b_pictures) + " -g " + gop + " -keyint_min " + gop +
                   " -sc_threshold 0 -c:a aac -ac 2" + sound_drop +
                   " -f hls -hls_playlist_type vod -hls_time " + time.str() + " " +
                   (fmp4 ? "-hls_segment_type fmp4 " : "") +
                   "-master_pl_name master.m3u8 "
                   "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
    hlstest::DeclareRate(dir);
}

// The third segment of both renditions of such a presentation gone: the server answers 404.
inline void LoseThirdSegment(const std::string& dir) {
    for (const char* name : {"stream_02", "stream_12"}) {
        const std::string extension = fs::exists(dir + "/" + name + ".ts") ? ".ts" : ".m4s";
        ASSERT_TRUE(fs::remove(dir + "/" + name + extension)) << name;
    }
}

// A master of one 320x180 picture variant at 25 fps and one DEFAULT=YES sound rendition.
inline std::string SoundMaster(const std::string& pictures, const std::string& sound) {
    return "#EXTM3U\n#EXT-X-VERSION:7\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio\",DEFAULT=YES,URI=\"" +
           sound +
           "\"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,FRAME-RATE=25.000,"
           "AUDIO=\"aud\"\n" +
           pictures + "\n";
}

}  // namespace importhosttest
