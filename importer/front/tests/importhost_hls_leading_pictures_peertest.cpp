// The import host program seeking into open groups of pictures (x264's open-gop: a key
// picture after the first is followed in decoding by leading pictures shown before it,
// which refer to the group before), served by nginx on 127.0.0.1. One encoded stream is
// packaged by several writers: ffmpeg 5.1 as transport streams and as fragmented MP4,
// GStreamer's hlssink2 (pictures and sound packaged apart) and an older ffmpeg as
// transport streams; and cut where a segment does not begin at its key picture: by
// mp4box.js one sample after each key picture (segments that begin with the leading
// pictures, whose references lie in the segment before), and by ffmpeg by time inside the
// groups (segments that begin with a P picture, the B pictures shown before it decoded
// after it), as fragmented MP4 and transport streams. The first seek after the open to each
// leading picture (or a case's frames), and a seek list that goes to them among others,
// gives exactly the picture reading in order gives (read in order, each frame is ffmpeg's
// decode of the source picture of its number, and the sound's bursts lie on their samples). And
// a clip whose encoder never saw some pictures (55, 60-62, 70, 100, 149: the others keep
// their timestamps, open groups): every frame sought, whatever the seek before it, is the
// one reading in order gives, lost where reading in order tells it lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 10;  // 250 frames at 25 frames a second, in 2 s segments
constexpr int kRate = 25;
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr double kBursts[] = {1.0, 7.0};

// Who packages the encoded stream, and how it cuts it: at key pictures; mp4box.js one sample
// after them; ffmpeg by time, inside the groups.
enum class Writer {
    kFfmpegTs,
    kFfmpegFmp4,
    kHlssink2Ts,
    kOlderFfmpegTs,
    kMp4boxFmp4,
    kFfmpegByTimeTs,
    kFfmpegByTimeFmp4,
    kMp4boxAnywhereFmp4,
    kCutAnywhereTs
};

// A Node script that segments `argv[3]` (an MP4) into `argv[4]` with mp4box.js (`argv[2]`):
// `argv[5]` samples a segment, cut at key pictures (which it cuts one sample after each)
// unless `argv[6]` is "anywhere", the pictures' track as stream_0.m3u8, the sound's as
// stream_1.m3u8, each with its map.
const char kMp4boxSegmenter[] = R"(
const fs = require('fs');
const MP4Box = require(process.argv[2]);
const out = process.argv[4];
const file = MP4Box.createFile();
const tracks = {};
file.onReady = (info) => {
  for (const t of info.tracks) {
    file.setSegmentOptions(t.id, t.id, {nbSamples: Number(process.argv[5]),
                                        rapAlignement: process.argv[6] !== 'anywhere'});
    tracks[t.id] = {name: t.video ? 'stream_0' : 'stream_1', timescale: t.timescale, segments: []};
  }
  for (const init of file.initializeSegmentation('per-track'))
    fs.writeFileSync(`${out}/${tracks[init.id].name}_init.mp4`, Buffer.from(init.buffer));
  file.start();
};
file.onSegment = (id, user, buffer, next) => {
  const t = tracks[id];
  const name = `${t.name}_${t.segments.length}.m4s`;
  fs.writeFileSync(`${out}/${name}`, Buffer.from(buffer));
  t.segments.push({name, next});
};
const bytes = fs.readFileSync(process.argv[3]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
buffer.fileStart = 0;
file.appendBuffer(buffer);
file.flush();
for (const id of Object.keys(tracks)) {
  const t = tracks[id];
  const samples = file.getTrackSamplesInfo(Number(id));
  const lines = ['#EXTM3U', '#EXT-X-VERSION:7', '#EXT-X-TARGETDURATION:3',
                 '#EXT-X-PLAYLIST-TYPE:VOD', `#EXT-X-MAP:URI="${t.name}_init.mp4"`];
  let from = 0;
  for (const s of t.segments) {
    let units = 0;
    for (; from < s.next && from < samples.length; ++from) units += samples[from].duration;
    lines.push(`#EXTINF:${(units / t.timescale).toFixed(6)},`, s.name);
  }
  lines.push('#EXT-X-ENDLIST');
  fs.writeFileSync(`${out}/${t.name}.m3u8`, lines.join('\n') + '\n');
}
)";

// The encoded stream: `seconds` of 320x180 p25 pictures with x264's open groups (a key
// picture every 2 s, `b_pictures` B pictures at most between references), stereo AAC with
// bursts, as a transport stream `dir`/encoded.ts. With `drop` (an expression of the source
// picture's number n) the encoder never sees those pictures; the others keep their
// timestamps, a key picture still every 2 s.
void Encode(const std::string& dir, int seconds, int b_pictures, const std::string& drop) {
    const std::string select =
        drop.empty() ? ""
                     : " -vf \"select=not(" + drop +
                           ")\" -fps_mode passthrough -force_key_frames \"expr:gte(t,n_forced*2)\"";
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=" + std::to_string(seconds) +
                   " -f lavfi -i \"aevalsrc=" +
                   importhosttest::BurstTerms({std::begin(kBursts), std::end(kBursts)}) +
                   "0:s=48000:d=" + std::to_string(seconds) + "\" -map 0:v -map 1:a" + select +
                   " -c:v libx264 -preset veryfast -x264-params open-gop=1 -bf " +
                   std::to_string(b_pictures) +
                   " -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -ac 2 -f mpegts encoded.ts");
}

// The pictures of `dir`/encoded.ts as transport-stream segments of `pictures` pictures each
// in decoding, cut at the packets that begin them whatever they are (a segment's first B
// pictures may be shown before the P picture ending the segment before), each after the
// file's first packets (its tables): stream_0.m3u8.
void CutAnywhere(const std::string& dir, int pictures) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -copyts -i encoded.ts -map 0:v "
                   "-c copy "
                   "-f mpegts pictures.ts");
    const std::string ts = kelix_test::ReadFile(dir + "/pictures.ts");
    constexpr std::size_t kPacket = 188;
    ASSERT_EQ(ts.size() % kPacket, 0u);
    const auto pid = [&ts](std::size_t at) {
        return (std::uint8_t(ts[at + 1]) & 0x1F) << 8 | std::uint8_t(ts[at + 2]);
    };
    // The tables before the first picture's packet, and where each picture's PES begins.
    std::size_t first_picture = 0;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < ts.size(); at += kPacket) {
        const bool unit_start = (std::uint8_t(ts[at + 1]) & 0x40) != 0;
        if (pid(at) == 0 || pid(at) == 0x11 || pid(at) == 0x1000) continue;
        if (starts.empty()) first_picture = at;
        if (unit_start) starts.push_back(at);
    }
    ASSERT_GT(starts.size(), std::size_t(2 * pictures));
    const std::string tables = ts.substr(0, first_picture);
    std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    int segment = 0;
    for (std::size_t k = 0; k < starts.size(); k += std::size_t(pictures), ++segment) {
        const std::size_t from = starts[k];
        const std::size_t to = k + std::size_t(pictures) < starts.size()
                                   ? starts[k + std::size_t(pictures)]
                                   : ts.size();
        const std::string name = "stream_0_" + std::to_string(segment) + ".ts";
        kelix_test::WriteFile(dir + "/" + name,
                              (segment == 0 ? std::string() : tables) + ts.substr(segment == 0 ? 0 : from, to - (segment == 0 ? 0 : from)));
        const std::size_t count = std::min(std::size_t(pictures), starts.size() - k);
        playlist += "#EXTINF:" + std::to_string(double(count) / kRate) + ",\n" + name + "\n";
    }
    kelix_test::WriteFile(dir + "/stream_0.m3u8", playlist + "#EXT-X-ENDLIST\n");
}

// `dir`/encoded.ts packaged by `writer` as master.m3u8 with the pictures in stream_0.m3u8
// and the sound in an AUDIO rendition, stream_1.m3u8; the master declares 25 frames a second.
void Package(const std::string& dir, Writer writer) {
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    const std::string hls =
        " -map 0:v -map 0:a -c copy -f hls -hls_playlist_type vod -hls_time 2 "
        "-master_pl_name master.m3u8 -var_stream_map ";
    switch (writer) {
        case Writer::kFfmpegTs:
        case Writer::kFfmpegFmp4:
        case Writer::kFfmpegByTimeTs:
        case Writer::kFfmpegByTimeFmp4: {
            const bool fmp4 = writer == Writer::kFfmpegFmp4 || writer == Writer::kFfmpegByTimeFmp4;
            const bool by_time =
                writer == Writer::kFfmpegByTimeTs || writer == Writer::kFfmpegByTimeFmp4;
            hlstest::Shell(
                ffmpeg + "-i encoded.ts" + hls + "'v:0,agroup:aud a:0,agroup:aud,default:yes' " +
                // MP4 carries AAC without its ADTS headers.
                (fmp4 ? "-bsf:a aac_adtstoasc -hls_segment_type fmp4 " : "") +
                // Cut every 1.3 s whatever the picture there: inside the 2 s groups.
                (by_time ? "-hls_time 1.3 -hls_flags split_by_time " : "") + "stream_%v.m3u8");
            hlstest::DeclareRate(dir);
            return;
        }
        case Writer::kMp4boxFmp4:
        case Writer::kMp4boxAnywhereFmp4: {
            ASSERT_TRUE(fs::exists(KELIX_MP4BOX_JS))
                << KELIX_MP4BOX_JS << " is missing: scripts/setup installs it";
            hlstest::Shell(ffmpeg +
                           "-i encoded.ts -map 0:v -map 0:a -c copy -bsf:a aac_adtstoasc source.mp4");
            kelix_test::WriteFile(dir + "/segment.js", kMp4boxSegmenter);
            // Anywhere: every 37 samples in decoding, a segment's first B pictures shown
            // before the P picture that ends the segment before.
            hlstest::Shell("cd '" + dir + "' && node segment.js '" KELIX_MP4BOX_JS
                           "' source.mp4 . " +
                           (writer == Writer::kMp4boxFmp4 ? "50 rap" : "37 anywhere") +
                           " > /dev/null");
            break;
        }
        case Writer::kCutAnywhereTs:
            // The sound as ffmpeg packages it; the pictures cut by CutAnywhere.
            // Both keep the encoded stream's timestamps.
            hlstest::Shell(ffmpeg + "-copyts -i encoded.ts -map 0:a -c copy -f hls "
                                    "-hls_playlist_type vod "
                                    "-hls_time 2 -hls_segment_filename 'stream_1_%d.ts' stream_1.m3u8");
            CutAnywhere(dir, 37);
            break;
        case Writer::kHlssink2Ts: {
            // Each stream on its own: hlssink2 packages one elementary stream a playlist.
            hlstest::Shell(ffmpeg + "-i encoded.ts -map 0:v -c copy -f mpegts pictures.ts");
            hlstest::Shell(ffmpeg + "-i encoded.ts -map 0:a -c copy -f mpegts sound.ts");
            for (const char* stream : {"0", "1"}) {
                const std::string parse = *stream == '0' ? "h264parse" : "aacparse";
                const std::string input = *stream == '0' ? "pictures.ts" : "sound.ts";
                // hlssink2 may not end after the end of its stream: the playlists' end is
                // the proof it wrote everything.
                int status = 0;
                kelix_test::CommandOutput(
                    "cd '" + dir + "' && GST_REGISTRY='" + dir +
                        "/gst-registry.bin' timeout 120 gst-launch-1.0 -q filesrc location=" +
                        input + " ! tsdemux ! " + parse + " ! hlssink2 location=stream_" + stream +
                        "_%05d.ts playlist-location=stream_" + stream +
                        ".m3u8 target-duration=2 playlist-length=0 max-files=0 "
                        "send-keyframe-requests=false 2>&1",
                    &status);
            }
            break;
        }
        case Writer::kOlderFfmpegTs: {
            ASSERT_TRUE(fs::exists(KELIX_OLDER_FFMPEG))
                << KELIX_OLDER_FFMPEG << " is missing: scripts/setup installs it";
            // It ends with a crash after writing every segment and both media playlists.
            int status = 0;
            kelix_test::CommandOutput("cd '" + dir + "' && " + KELIX_OLDER_FFMPEG +
                                          " -nostdin -hide_banner -v error -y -i encoded.ts" + hls +
                                          "'v:0,agroup:aud a:0,agroup:aud' stream_%v.m3u8 2>&1",
                                      &status);
            break;
        }
    }
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"})
        ASSERT_NE(hlstest::FileText(dir + "/" + name).find("#EXT-X-ENDLIST"), std::string::npos)
            << name;
    kelix_test::WriteFile(dir + "/master.m3u8",
                          importhosttest::SoundMaster("stream_0.m3u8", "stream_1.m3u8"));
}

struct Case {
    const char* name;
    Writer writer;
    int b_pictures = 3;
    // The source pictures the encoder never saw (an expression of n; "" none) and those
    // pictures' numbers.
    const char* drop = "";
    std::vector<int> dropped = {};
    // A seek list besides the first seeks to each leading picture ({}: the leading pictures
    // among others).
    std::vector<int> seeks = {};
    // The frames a first seek goes to ({}: each leading picture).
    std::vector<int> first_seeks = {};
    int seconds = kSeconds;
    // Whether the sound's bursts are judged (GStreamer's repackaged sound lies a priming
    // frame late: not this test's question).
    bool sound = true;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// clang-format off
const Case kCases[] = {
    {"ffmpeg_ts", Writer::kFfmpegTs},
    {"ffmpeg_fmp4", Writer::kFfmpegFmp4},
    {"hlssink2_ts", Writer::kHlssink2Ts, 3, "", {}, {}, {}, kSeconds, false},
    {"older_ffmpeg_ts", Writer::kOlderFfmpegTs},
    // With two B pictures the pictures after a dropped one at a key picture's place (100)
    // lead the next key picture.
    {"ffmpeg_ts_pictures_dropped", Writer::kFfmpegTs, 2,
     "eq(n\\,55)+between(n\\,60\\,62)+eq(n\\,70)+eq(n\\,100)+eq(n\\,149)",
     {55, 60, 61, 62, 70, 100, 149},
     {99, 101, 148, 150, 54, 56, 100, 149, 0, 249, 98, 151}},
    // 40 s cut by mp4box.js one sample after each key picture; first seeks to frames a
    // segment's leading pictures show, before and after key pictures and segment starts.
    {"mp4boxjs_fmp4", Writer::kMp4boxFmp4, 3, "", {}, {197, 40, 199, 850, 299, 598, 999},
     {47, 48, 49, 149, 150, 197, 199, 249, 299, 449, 598, 599, 748, 749, 799, 849}, 40},
    // Cut every 1.3 s inside the groups, as transport streams and as fragmented MP4.
    {"ffmpeg_by_time_ts", Writer::kFfmpegByTimeTs},
    {"ffmpeg_by_time_fmp4", Writer::kFfmpegByTimeFmp4},
    // Cut every 37 pictures in decoding, whatever they are: by mp4box.js as fragmented MP4,
    // and by the test as transport streams.
    {"mp4boxjs_by_decode_time_fmp4", Writer::kMp4boxAnywhereFmp4},
    {"cut_by_decode_time_ts", Writer::kCutAnywhereTs},
};
// clang-format on

// The source pictures (by number: the frame their time falls on) that follow a key picture
// other than the first in decoding and are shown before it: the open groups' leading
// pictures, from the encoded stream's timestamps (each writer copies them).
std::vector<int> LeadingPictures(const std::string& encoded) {
    int status = 0;
    std::istringstream packets(kelix_test::CommandOutput(
        "ffprobe -v quiet -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
            encoded + "'",
        &status));
    EXPECT_EQ(status, 0) << encoded;
    std::vector<double> shown;
    std::vector<bool> key;
    for (std::string line; std::getline(packets, line);) {
        if (line.empty()) continue;
        shown.push_back(std::stod(line.substr(0, line.find(','))));
        key.push_back(line.find(",K") != std::string::npos);
    }
    if (shown.empty()) return {};
    const double first = *std::min_element(shown.begin(), shown.end());
    std::set<int> leading;
    double key_shown = -1.0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        if (key[i]) {
            key_shown = shown[i];
        } else if (key_shown >= 0.0 && shown[i] < key_shown) {
            leading.insert(int(std::lround((shown[i] - first) * kRate)));
        }
    }
    return {leading.begin(), leading.end()};
}

// The decode index in ffmpeg's decode of the source picture `f` (-1: the encoder never saw it).
int DecodedIndex(const Case& c, int f) {
    if (std::find(c.dropped.begin(), c.dropped.end(), f) != c.dropped.end()) return -1;
    return f - int(std::count_if(c.dropped.begin(), c.dropped.end(), [f](int d) { return d < f; }));
}

class ImportHostLeadingPictures : public importhosttest::ImportHostHls,
                                  public ::testing::WithParamInterface<Case> {
protected:
    // Each frame's picture as reading in order gave it ("" where it was told lost).
    std::vector<std::string> in_order_;

    // The frames `asked`, read by seeks as `got` with `lost` told lost: each is the frame
    // reading in order gave, lost where that was lost.
    void ExpectAsInOrder(const std::vector<int>& asked, const std::string& got,
                         const std::vector<int>& lost, const std::string& out) {
        std::string expected;
        std::vector<int> order;
        for (int f : asked) {
            const bool told = std::find(lost.begin(), lost.end(), f) != lost.end();
            EXPECT_EQ(told, in_order_[std::size_t(f)].empty()) << "frame " << f << "\n" << out;
            if (told || in_order_[std::size_t(f)].empty()) continue;
            order.push_back(int(order.size()));
            expected += in_order_[std::size_t(f)];
        }
        EXPECT_TRUE(importhosttest::PicturesAre(
            got.substr(0, std::min(got.size(), expected.size())), expected, order, kBytes))
            << out;
        EXPECT_EQ(got.size(), expected.size()) << out;
    }
};

TEST_P(ImportHostLeadingPictures, AFirstSeekToALeadingPictureFindsIt) {
    const Case& c = GetParam();
    static const char* const kWriters[] = {"ffmpeg_ts",        "ffmpeg_fmp4",
                                           "hlssink2_ts",      "older_ffmpeg_ts",
                                           "mp4boxjs_fmp4",    "ffmpeg_by_time_ts",
                                           "ffmpeg_by_time_fmp4", "mp4boxjs_anywhere_fmp4",
                                           "cut_anywhere_ts"};
    const int frames = c.seconds * kRate;
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("leading_pictures_") + kWriters[int(c.writer)] + "_bf" +
            std::to_string(c.b_pictures) + (*c.drop ? "_dropped" : "") +
            (c.seconds != kSeconds ? "_" + std::to_string(c.seconds) + "s" : ""),
        [&c](const std::string& dir) {
            Encode(dir, c.seconds, c.b_pictures, c.drop);
            Package(dir, c.writer);
        });
    ServeWholeAndEdited(made, [](const std::string&) {});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<int> leading = LeadingPictures(made + "/encoded.ts");
    // The media has open groups: leading pictures before more than one key picture.
    ASSERT_GE(leading.size(), 2u);

    // Read in order: each frame is ffmpeg's decode of the source picture of its number, the
    // frames of pictures the encoder never saw told lost.
    const std::string whole = Ffmpeg(
        "-i '" + made + "/encoded.ts' -map 0:v -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), std::size_t(frames - int(c.dropped.size())) * kBytes);
    int status = 0;
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    const std::string out = Host("open '" + Url("whole/master.m3u8") + "' --frames " +
                                     std::to_string(frames) + " --dump-video " + video +
                                     " --dump-audio " + audio,
                                 &status);
    ASSERT_NE(
        out.find("info width=320 height=180 rate=25/1 frames=" + std::to_string(frames) + " "),
        std::string::npos)
        << out;
    const std::vector<int> lost = importhosttest::LostFrames(out);
    EXPECT_EQ(lost, c.dropped) << out;
    EXPECT_EQ(status, c.dropped.empty() ? 0 : 1) << out;
    const std::string got = kelix_test::ReadFile(video);
    std::vector<int> came;
    for (int f = 0; f < frames; ++f)
        if (std::find(lost.begin(), lost.end(), f) == lost.end())
            came.push_back(DecodedIndex(c, f));
    ASSERT_TRUE(importhosttest::PicturesAre(got, whole, came, kBytes)) << out;
    // The sound's bursts on their samples (time 0 is the first picture's).
    std::vector<long> bursts;
    for (double at : kBursts) bursts.push_back(std::lround(at * 48000));
    if (c.sound) importhosttest::ExpectBurstsAt(kelix_test::ReadFile(audio), bursts, 48);
    std::size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        const bool told = std::find(lost.begin(), lost.end(), f) != lost.end();
        in_order_.push_back(told ? std::string() : got.substr(at++ * kBytes, kBytes));
    }

    // The first seek after the open to each leading picture (or the case's frames).
    const std::string sought = folder_.Join("s.bgra");
    for (int f : c.first_seeks.empty() ? leading : c.first_seeks) {
        const std::string run = Host("open '" + Url("whole/master.m3u8") + "' --seek " +
                                         std::to_string(f) + " --dump-video " + sought,
                                     &status);
        const std::vector<int> told = importhosttest::LostFrames(run);
        EXPECT_EQ(status, told.empty() ? 0 : 1) << "frame " << f << "\n" << run;
        ExpectAsInOrder({f}, kelix_test::ReadFile(sought), told, run);
    }

    // A list of seeks, forward and back: the case's, or the leading pictures among others.
    std::vector<int> seeks = c.seeks;
    if (seeks.empty()) {
        seeks = {120, 0};
        for (int f : leading) seeks.insert(seeks.end(), {f, f - 1, f + 1});
        seeks.insert(seeks.end(), leading.rbegin(), leading.rend());
        seeks.push_back(frames - 1);
    }
    std::string list;
    for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
    const std::string run =
        Host("open '" + Url("whole/master.m3u8") + "' --seek " + list + " --dump-video " + sought,
             &status);
    const std::vector<int> told = importhosttest::LostFrames(run);
    EXPECT_EQ(status, told.empty() ? 0 : 1) << run;
    ExpectAsInOrder(seeks, kelix_test::ReadFile(sought), told, run + list);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostLeadingPictures, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
