// The import host program against presentations as ffmpeg makes them beyond the
// layout the HLS source was built around (x264 High with B-frames, AAC), served by
// nginx on 127.0.0.1: each one either delivers what ffmpeg decodes from the same URL
// (every compared picture at 45 dB or better, every sound sample within one step of
// ffmpeg's 16-bit decode, the info line) or is refused with a text naming the cause.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "importer/base/tests/host_frame_support.h"
#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/ffmpeg_sound.h"
#include "importer/net/tests/hls_media.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using hostframe::Psnr;

const std::string kFf = "ffmpeg -nostdin -hide_banner -v error -y ";
const std::string kSine = "-f lavfi -i sine=frequency=440:duration=10:sample_rate=48000 ";
const std::string kX264 = "-c:v libx264 -preset veryfast -profile:v high -bf 3 ";
const std::string kHls = "-f hls -hls_playlist_type vod -hls_time 2 ";
const std::string kAudioGroup =
    "-master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' "
    "stream_%v.m3u8";

std::string Picture(const std::string& size, const std::string& rate) {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + rate + ":duration=10 ";
}

// ffmpeg writes no FRAME-RATE into a master playlist; the layout the source reads has one.
void DeclareRate(const std::string& dir, const std::string& rate) {
    const std::string path = dir + "/master.m3u8";
    const std::string text = hlstest::FileText(path);
    kelix_test::WriteFile(path, std::regex_replace(text, std::regex("(RESOLUTION=[0-9x]+)"),
                                                   "$1,FRAME-RATE=" + rate));
}

// The presentations, made on first use into `dir`.
void Make(const std::string& name, const std::string& dir) {
    const std::string ff = "cd '" + dir + "' && " + kFf;
    const std::string av = Picture("640x360", "25") + kSine + "-map 0:v -map 1:a " + kX264;
    if (name == "surround") {
        hlstest::Shell(ff + av + "-g 50 -c:a aac -ac 6 " + kHls + kAudioGroup);
        DeclareRate(dir, "25.000");
    } else if (name == "gap" || name == "gap_fmp4") {
        hlstest::Shell(ff + av + "-g 50 -c:a aac -ac 2 " + kHls +
                       (name == "gap_fmp4" ? "-hls_segment_type fmp4 " : "") + kAudioGroup);
        DeclareRate(dir, "25.000");
    } else if (name == "split_gop37") {
        hlstest::Shell(ff + av + "-g 37 -keyint_min 37 -sc_threshold 0 -c:a aac -ac 2 " + kHls +
                       "-hls_flags split_by_time " + kAudioGroup);
        DeclareRate(dir, "25.000");
    } else if (name == "film_23976" || name == "film_24") {
        const bool ntsc = name == "film_23976";
        hlstest::Shell(ff + Picture("640x360", ntsc ? "24000/1001" : "24") + kSine +
                       "-map 0:v -map 1:a " + kX264 + "-g 48 -c:a aac -ac 2 " + kHls + kAudioGroup);
        DeclareRate(dir, ntsc ? "23.976" : "24.000");
    } else if (name == "w854") {
        hlstest::Shell(ff + Picture("854x480", "25") + kSine + "-map 0:v -map 1:a " + kX264 +
                       "-g 50 -c:a aac -ac 2 " + kHls + kAudioGroup);
        DeclareRate(dir, "25.000");
    } else if (name == "plain_ts" || name == "plain_fmp4") {
        // ffmpeg's ordinary playlist: one media playlist, the sound muxed in.
        hlstest::Shell(ff + Picture("640x360", "25") + kSine + kX264 + "-g 50 -c:a aac -ac 2 " +
                       kHls + (name == "plain_fmp4" ? "-hls_segment_type fmp4 " : "") +
                       "index.m3u8");
    } else if (name == "ladder") {
        // Two variants, each with its sound muxed in, no AUDIO group.
        hlstest::Shell(ff + Picture("640x360", "25") + kSine +
                       "-filter_complex '[0:v]split[a][b];[b]scale=320:180[c]' -map '[a]' "
                       "-map '[c]' -map 1:a -map 1:a " +
                       kX264 + "-g 50 -c:a aac -ac 2 " + kHls +
                       "-master_pl_name master.m3u8 -var_stream_map 'v:0,a:0 v:1,a:1' "
                       "stream_%v.m3u8");
        DeclareRate(dir, "25.000");
    } else if (name == "high422i" || name == "high444p10") {
        // Pictures beyond 8-bit 4:2:0: interlaced 4:2:2 as broadcast material has it,
        // and 10-bit 4:4:4.
        const std::string format = name == "high422i"
                                       ? "-profile:v high422 -pix_fmt yuv422p -flags +ildct+ilme "
                                         "-x264-params interlaced=1 "
                                       : "-profile:v high444 -pix_fmt yuv444p10le ";
        hlstest::Shell(ff + Picture("640x360", "25") + kSine +
                       "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 3 " + format +
                       "-g 50 -c:a aac -ac 2 " + kHls + kAudioGroup);
        DeclareRate(dir, "25.000");
    } else if (name == "sound_ts") {
        hlstest::Shell(ff + kSine + "-c:a aac -ac 2 " + kHls + "index.m3u8");
    } else if (name == "rate15") {
        hlstest::Shell(ff + Picture("640x360", "15") + kSine + "-map 0:v -map 1:a " + kX264 +
                       "-g 30 -c:a aac -ac 2 " + kHls + "index.m3u8");
    } else if (name == "hevc_ts") {
        hlstest::Shell(
            ff + Picture("640x360", "25") + kSine +
            "-c:v libx265 -x265-params log-level=error -preset ultrafast -g 50 -c:a aac -ac 2 " +
            kHls + "index.m3u8");
    } else if (name == "hevc_fmp4") {
        hlstest::Shell(ff + Picture("640x360", "25") + kSine +
                       "-map 0:v -map 1:a -c:v libx265 -x265-params log-level=error -preset "
                       "ultrafast -tag:v hvc1 -g 50 "
                       "-c:a aac -ac 2 " +
                       kHls + "-hls_segment_type fmp4 " + kAudioGroup);
        DeclareRate(dir, "25.000");
    } else {
        throw std::runtime_error("no recipe for " + name);
    }
}

struct Case {
    const char* name;
    const char* playlist;  // what the host opens
    const char* video;     // the playlist whose pictures ffmpeg decodes ("" for none)
    const char* sound;     // ffmpeg's input and map for the sound ("" for none)
    int width, height, frames;
    const char* info;     // the expected info line's start; "" when refused
    const char* event;    // text that an event must carry ("" for none)
    const char* options;  // more host options
};

const std::string kMuxedNotice =
    "The sound muxed into the video segments is not imported: only sound in an AUDIO "
    "rendition of a master playlist is read";

const Case kCases[] = {
    {"surround", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 channels=6 ", "", ""},
    {"split_gop37", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 channels=2 ", "", ""},
    {"film_23976", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 640, 360, 240,
     "info width=640 height=360 rate=24000/1001 frames=240 ", "", ""},
    {"film_24", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 640, 360, 240,
     "info width=640 height=360 rate=24/1 frames=240 ", "", ""},
    {"w854", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 854, 480, 250,
     "info width=854 height=480 rate=25/1 frames=250 ", "", ""},
    {"plain_ts", "index.m3u8", "index.m3u8", "", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=0 channels=0 ",
     kMuxedNotice.c_str(), ""},
    {"plain_fmp4", "index.m3u8", "index.m3u8", "", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=0 channels=0 ",
     kMuxedNotice.c_str(), ""},
    {"ladder", "master.m3u8", "stream_0.m3u8", "", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=0 channels=0 ",
     kMuxedNotice.c_str(), ""},
    // Pictures that are not 8-bit 4:2:0 keep their chroma: ffmpeg's straight conversion.
    {"high422i", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 channels=2 ", "", ""},
    {"high444p10", "master.m3u8", "stream_0.m3u8", "stream_1.m3u8", 640, 360, 250,
     "info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 channels=2 ", "", ""},
    // A playlist of sound only, in transport-stream segments: all of it.
    {"sound_ts", "index.m3u8", "", "index.m3u8", 0, 0, 0, "info width=0 height=0 ",
     "audio_rate=48000 channels=2 ", ""},
    {"rate15", "index.m3u8", "", "", 0, 0, 0, "",
     "No usable frame rate: the samples' clock runs at 90000 units a second, the video's own "
     "timing (VUI) gives 15 fps, the playlist gives no FRAME-RATE", ""},
    {"hevc_ts", "index.m3u8", "", "", 0, 0, 0, "",
     "Unsupported video codec HEVC (H.265): only H.264 video is read", ""},
    {"hevc_fmp4", "master.m3u8", "", "", 0, 0, 0, "",
     "Unsupported video codec HEVC (H.265): only H.264 video is read", ""},
};

// Every delivered value (floats of the host's buffers) within one 16-bit step of
// ffmpeg's decode, from `from` on; the count of values that differ more is returned.
size_t SoundDifferences(const std::string& floats, const std::string& pcm, size_t from, size_t to,
                        size_t* first) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    size_t differing = 0;
    for (size_t i = from; i < to; ++i) {
        if (std::fabs(f[i] * 32768.0f - float(s[i])) > 1.0f) {
            if (differing++ == 0 && first) *first = i;
        }
    }
    return differing;
}

class ImportHostHlsMedia : public importhosttest::ImportHostHls {
protected:
    // The host's sound (`floats`) of a case is all of the stream's sound as ffmpeg decodes
    // it from the first picture on, then silence to the clip's end (less than an AAC frame
    // of it, of at most six channels).
    void ExpectFfmpegSound(const Case& c, const std::string& floats) {
        const std::string base = std::string(c.name) + "/";
        const std::string pcm = Sound(*c.video ? Url(base + c.video) : "", Url(base + c.sound));
        const size_t values = floats.size() / 4;
        ASSERT_GT(values, 0u);
        ASSERT_LE(values, pcm.size() / 2 + 1024 * 6);
        const size_t common = std::min(values, pcm.size() / 2);
        size_t first = 0;
        EXPECT_EQ(SoundDifferences(floats, pcm, 0, common, &first), 0u) << "first at " << first;
        EXPECT_TRUE(hlstest::SilentFrom(floats, common));
    }
    void Serve(const std::string& name, const std::string& as) {
        const std::string made = hlstest::HlsMedia::Get().Folder(
            "cases_" + name, [name](const std::string& dir) { Make(name, dir); });
        fs::copy(made, peer_->Get("root") + "/" + as, fs::copy_options::recursive);
    }
    // Pictures as ffmpeg decodes the playlist, in its order.
    std::string Pictures(const std::string& url) {
        return Ffmpeg("-i '" + url + "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    }
    // ffmpeg's decode of the sound from where the first picture of `pictures` shows, by
    // both renditions' timestamps; from its own start without pictures.
    std::string Sound(const std::string& pictures, const std::string& url) {
        if (pictures.empty()) return Ffmpeg("-i '" + url + "' -map 0:a:0 -f s16le -");
        return Ffmpeg(hlstest::SoundFromFirstPictureArguments(pictures, url) + "-f s16le -");
    }
};

class ImportHostHlsCases : public ImportHostHlsMedia, public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostHlsCases, DeliversWhatFfmpegDecodesOrRefusesByName) {
    const Case& c = GetParam();
    Serve(c.name, c.name);
    const std::string base = std::string(c.name) + "/";
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 0;
    const std::string out =
        Host("open '" + Url(base + c.playlist) + "' --frames " + std::to_string(c.frames) +
                 " --dump-video " + video + " --dump-audio " + audio + " " + c.options,
             &status);
    if (*c.event) EXPECT_NE(out.find(c.event), std::string::npos) << out;
    if (!*c.info) {
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
        return;
    }
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find(c.info), std::string::npos) << out;
    if (*c.video) {
        const std::string expected = Pictures(Url(base + c.video));
        const size_t bytes = size_t(c.width) * size_t(c.height) * 4;
        ASSERT_EQ(expected.size(), size_t(c.frames) * bytes);
        const std::string got = kelix_test::ReadFile(video);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_TRUE(importhosttest::PicturesAre(got, expected,
                                                importhosttest::FirstFrames(c.frames), bytes));
    }
    if (*c.sound) ExpectFfmpegSound(c, kelix_test::ReadFile(audio));
}

// Sound caches of two and three blocks (the host asks for six at a time): blocks are
// evicted and read again from the frame that holds their start, six-channel blocks
// starting within a frame. Every value is still ffmpeg's, in its channel. (Which blocks
// are read again depends on the threads' timing: each size is read once.)
TEST_F(ImportHostHlsMedia, SurroundSoundReadAgainAfterEvictionsIsExact) {
    const Case& c = kCases[0];
    ASSERT_STREQ(c.name, "surround");
    Serve(c.name, c.name);
    for (const char* bytes : {"262144", "393216"}) {
        SCOPED_TRACE(bytes);
        const std::string module = ConfiguredModule(
            std::string("<RawCache><Parameter name=\"AudioMemoryLimit\" value=\"") + bytes +
            "\"/></RawCache>");
        const std::string audio = folder_.Join("a.f32");
        int status = 0;
        const std::string out = importhosttest::RunHost(
            {folder_.Path(), module, false},
            "open '" + Url(std::string(c.name) + "/" + c.playlist) + "' --frames " +
                std::to_string(c.frames) + " --dump-audio " + audio,
            &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_NE(out.find(c.info), std::string::npos) << out;
        ExpectFfmpegSound(c, kelix_test::ReadFile(audio));
    }
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostHlsCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A segment of the middle (4 s to 6 s) answers 404 in both renditions: the sound around
// it stays where it is, the gap is silence and nothing after it comes early. Every
// picture before the gap (those the decoder held back for reordering too) and every one
// after it is ffmpeg's decode of the whole presentation; the lost ones are refused.
// Marked EXT-X-GAP in both playlists, the same segment is the same gap, but it is never
// asked for and it is reported as a gap; marked on the first segment (0 s to 2 s), it is
// a gap like the others.
struct GapCase {
    const char* name;
    const char* presentation;
    const char* extension;  // of the media segments
    bool marked;            // EXT-X-GAP before the missing segments' URIs
    int lost = 2;           // the missing segment's number
};

void PrintTo(const GapCase& g, std::ostream* out) {
    *out << g.name;
}

class ImportHostLostSegment : public ImportHostHlsMedia,
                              public ::testing::WithParamInterface<GapCase> {
protected:
    // Samples per channel in the first `count` segments of a sound playlist: whole AAC
    // frames, as ffmpeg cuts them.
    static size_t SoundBefore(const std::string& playlist, int count) {
        if (count == 0) return 0;
        const std::string text = hlstest::FileText(playlist);
        static const std::regex kExtinf("#EXTINF:([0-9.]+),");
        double seconds = 0;
        int n = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kExtinf);
             it != std::sregex_iterator() && n < count; ++it, ++n) {
            seconds += std::stod((*it)[1].str());
        }
        EXPECT_EQ(n, count) << text;
        return size_t(std::llround(seconds * 48000.0 / 1024.0)) * 1024;
    }
};

TEST_P(ImportHostLostSegment, LeavesAGapNotAShift) {
    const GapCase& g = GetParam();
    const std::string name = g.presentation;
    Serve(name, "full");
    Serve(name, "gap");
    const std::string root = peer_->Get("root");
    const std::string lost = std::to_string(g.lost);
    for (const std::string segment : {"stream_0" + lost, "stream_1" + lost}) {
        ASSERT_TRUE(fs::remove(root + "/gap/" + segment + g.extension)) << segment;
    }
    for (const char* playlist : {"stream_0.m3u8", "stream_1.m3u8"}) {
        if (!g.marked) break;
        const std::string path = root + "/gap/" + playlist;
        const std::string text = hlstest::FileText(path);
        const std::string marked = std::regex_replace(
            text, std::regex("\n(stream_[01]" + lost + "[.](ts|m4s))\n"), "\n#EXT-X-GAP\n$1\n");
        ASSERT_NE(marked, text) << playlist;
        kelix_test::WriteFile(path, marked);
    }
    // The sound starts where its timestamps (a fragmented-MP4 track's through its edit
    // list) show it against the first picture: ffmpeg's plain decode runs ahead by what
    // comes before that (the AAC priming frame).
    const size_t lead = size_t(
        hlstest::SoundBeforeFirstPicture(Url("full/stream_0.m3u8"), Url("full/stream_1.m3u8")));
    const size_t gap_start =
        std::max(SoundBefore(root + "/full/stream_1.m3u8", g.lost), lead) - lead;
    const size_t gap_end = SoundBefore(root + "/full/stream_1.m3u8", g.lost + 1) - lead;
    ASSERT_GT(gap_end, gap_start);

    // Pictures asked in an order that seeks, then every one before the gap (the last
    // ones wait for reordering with the pictures of the lost segment) and after it.
    const int gap_from = g.lost * 50, gap_to = gap_from + 50;
    std::vector<int> order;
    if (g.lost == 2) order = {0, 37, 80, 60};
    for (int f = std::max(0, gap_from - 10); f < gap_from; ++f) order.push_back(f);
    for (int f = gap_to; f < 250; ++f) order.push_back(f);
    order.push_back(175);
    std::string seeks;
    for (int f : order) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out = Host("open '" + Url("gap/master.m3u8") + "' --seek " + seeks +
                                     " --dump-video " + video + " --dump-audio " + audio,
                                 &status);
    ASSERT_EQ(status, 0) << out;
    // The sound to the millisecond its last AAC frame ends in on the pictures' time line:
    // the transport stream's last ADTS frame whole (10.006 s); the fragments' own durations
    // end the last frame where the encoder's padding begins, with the source's 10 s.
    const size_t samples = std::string(g.extension) == ".ts" ? 480288 : 480000;
    ASSERT_NE(out.find("info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 "
                       "channels=2 samples=" +
                       std::to_string(samples) + "\n"),
              std::string::npos)
        << out;
    if (g.marked) {
        // Nothing failed, but the frames are lost: the playlist said the segment is not there.
        EXPECT_NE(out.find("text=\"The playlist marks a segment as a gap (EXT-X-GAP): it holds "
                           "no media, its frames are lost and its sound is silent\nVideo "
                           "Stream 0. Segment PTS: " +
                           std::to_string(g.lost * 2.0)),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("HTTP 404"), std::string::npos) << out;
    } else {
        // The segment's loss is reported.
        EXPECT_NE(out.find("HTTP 404: Not Found"), std::string::npos) << out;
    }
    const std::string expected = Pictures(Url("full/stream_0.m3u8"));
    const size_t bytes = 640 * 360 * 4;
    ASSERT_EQ(expected.size(), 250 * bytes);
    const std::string got = kelix_test::ReadFile(video);
    ASSERT_EQ(got.size(), order.size() * bytes);
    EXPECT_TRUE(importhosttest::PicturesAre(got, expected, order, bytes));
    const std::string pcm = Sound(Url("full/stream_0.m3u8"), Url("full/stream_1.m3u8"));
    const std::string floats = kelix_test::ReadFile(audio);
    const size_t values = floats.size() / 4;
    ASSERT_EQ(values, samples * 2);
    // ffmpeg's, then silence to the clip's end (less than a frame of it).
    ASSERT_LE(values, pcm.size() / 2 + 2048);
    const size_t common = std::min(values, pcm.size() / 2);
    EXPECT_TRUE(hlstest::SilentFrom(floats, common));
    size_t first = 0;
    EXPECT_EQ(SoundDifferences(floats, pcm, 0, gap_start * 2, &first), 0u) << first;
    const auto* f = reinterpret_cast<const float*>(floats.data());
    size_t loud = 0;
    for (size_t i = gap_start * 2; i < gap_end * 2; ++i) loud += f[i] != 0.0f;
    EXPECT_EQ(loud, 0u);
    // The first frame after the gap overlaps a frame the decoder never had.
    EXPECT_EQ(SoundDifferences(floats, pcm, (gap_end + 2048) * 2, common, &first), 0u) << first;

    // A new session that seeks past the gap, then into it: the picture after it is
    // ffmpeg's, the lost one is refused as a frame that cannot be had (never black).
    const std::string after = folder_.Join("after.bgra");
    const std::string into = std::to_string(gap_from + 20);
    const std::string refused =
        Host("open '" + Url("gap/master.m3u8") + "' --seek 200," + into + " --dump-video " + after,
             &status);
    EXPECT_NE(status, 0) << refused;
    EXPECT_NE(refused.find("frame " + into + " not ready"), std::string::npos) << refused;
    const std::string pictures = kelix_test::ReadFile(after);
    ASSERT_EQ(pictures.size(), bytes) << lost;
    EXPECT_GE(Psnr(pictures, expected.substr(200 * bytes, bytes)), 45.0);

    // A marked gap is never asked for; the segments after it are.
    const std::string log = kelix_test::ReadFile(peer_->Get("access_log"));
    EXPECT_NE(log.find("/gap/stream_03" + std::string(g.extension)), std::string::npos);
    if (g.marked) {
        EXPECT_EQ(log.find("/gap/stream_0" + lost), std::string::npos) << log;
        EXPECT_EQ(log.find("/gap/stream_1" + lost), std::string::npos) << log;
    }
}

const GapCase kGapCases[] = {
    {"gap", "gap", ".ts", false},
    {"gap_fmp4", "gap_fmp4", ".m4s", false},
    {"marked_gap", "gap", ".ts", true},
    {"marked_gap_fmp4", "gap_fmp4", ".m4s", true},
    {"marked_first_gap", "gap", ".ts", true, 0},
    {"marked_first_gap_fmp4", "gap_fmp4", ".m4s", true, 0},
};

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostLostSegment, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
