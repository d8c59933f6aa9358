// The import host program reading open groups of pictures around a segment that is not
// there, served by nginx on 127.0.0.1. One x264 clip with open groups (29.97p, 3 B
// pictures, a key picture where x264 puts it, about every 2 s) is packaged by ffmpeg as
// transport streams and as fragmented MP4 (cut at key pictures), and by mp4box.js one
// sample after each key picture and every 50 samples whatever they are; the eighth segment
// is marked EXT-X-GAP or answered 404. Read in order and by first seeks around the hole
// (frames 399, 417 and 480 among them), each frame is ffmpeg's decode of the source
// picture of its number or is told lost, and exactly the frames whose pictures cannot be
// decoded without the missing segment are told lost: those it holds, those decoded after it
// before the next key picture, and that key picture's leading pictures; the segment's failure
// tells them, and no frame is told missing from the media. Closed groups are exact the same
// way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

constexpr int kFrames = 600;  // 20 s at 30000/1001
constexpr std::size_t kBytes = 320 * 180 * 4;
constexpr int kHole = 7;  // the missing segment, from 0

enum class Writer { kFfmpegTs, kFfmpegFmp4, kMp4boxAfterKeys, kMp4boxEvery50 };

// A Node script that segments `argv[3]` (an MP4 of one picture track) into `argv[4]` with
// mp4box.js (`argv[2]`): 50 samples a segment, cut one sample after each key picture unless
// `argv[5]` is "anywhere"; the playlist stream_0.m3u8 with its map.
const char kMp4boxSegmenter[] = R"(
const fs = require('fs');
const MP4Box = require(process.argv[2]);
const out = process.argv[4];
const file = MP4Box.createFile();
let track = null, timescale = 0;
const segments = [];
file.onReady = (info) => {
  track = info.tracks[0].id;
  timescale = info.tracks[0].timescale;
  file.setSegmentOptions(track, null, {nbSamples: 50, rapAlignement: process.argv[5] !== 'anywhere'});
  for (const init of file.initializeSegmentation('per-track'))
    fs.writeFileSync(`${out}/stream_0_init.mp4`, Buffer.from(init.buffer));
  file.start();
};
file.onSegment = (id, user, buffer, next) => {
  const name = `stream_0_${segments.length}.m4s`;
  fs.writeFileSync(`${out}/${name}`, Buffer.from(buffer));
  segments.push({name, next});
};
const bytes = fs.readFileSync(process.argv[3]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
buffer.fileStart = 0;
file.appendBuffer(buffer);
file.flush();
const samples = file.getTrackSamplesInfo(track);
const lines = ['#EXTM3U', '#EXT-X-VERSION:7', '#EXT-X-TARGETDURATION:3',
               '#EXT-X-PLAYLIST-TYPE:VOD', '#EXT-X-MAP:URI="stream_0_init.mp4"'];
let from = 0;
for (const s of segments) {
  let units = 0;
  for (; from < s.next && from < samples.length; ++from) units += samples[from].duration;
  lines.push(`#EXTINF:${(units / timescale).toFixed(6)},`, s.name);
}
lines.push('#EXT-X-ENDLIST');
fs.writeFileSync(`${out}/stream_0.m3u8`, lines.join('\n') + '\n');
)";

// The clip as `dir`/encoded.mp4 (open groups unless `closed`), packaged by `writer` as
// stream_0.m3u8 beside it.
void Make(const std::string& dir, Writer writer, bool closed) {
    const std::string ffmpeg = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    hlstest::Shell(ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=30000/1001:duration=" +
                   std::to_string(kFrames * 1001 / 30000 + 1) + " -frames:v " +
                   std::to_string(kFrames) + " -c:v libx264 -preset veryfast -threads 1 " +
                   (closed ? "" : "-x264-params open-gop=1 ") +
                   "-bf 3 -g 60 -pix_fmt yuv420p encoded.mp4");
    switch (writer) {
        case Writer::kFfmpegTs:
        case Writer::kFfmpegFmp4:
            hlstest::Shell(ffmpeg + "-i encoded.mp4 -c copy -f hls -hls_playlist_type vod "
                                    "-hls_time 2 " +
                           (writer == Writer::kFfmpegFmp4 ? "-hls_segment_type fmp4 " : "") +
                           "stream_0.m3u8");
            break;
        case Writer::kMp4boxAfterKeys:
        case Writer::kMp4boxEvery50:
            ASSERT_TRUE(fs::exists(KELIX_MP4BOX_JS))
                << KELIX_MP4BOX_JS << " is missing: scripts/setup installs it";
            kelix_test::WriteFile(dir + "/segment.js", kMp4boxSegmenter);
            hlstest::Shell("cd '" + dir + "' && node segment.js '" KELIX_MP4BOX_JS
                           "' encoded.mp4 . " +
                           (writer == Writer::kMp4boxEvery50 ? "anywhere" : "keys") +
                           " > /dev/null");
            break;
    }
    ASSERT_NE(hlstest::FileText(dir + "/stream_0.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
}

using importhosttest::ExpectPicturesOrLost;
using importhosttest::Segments;

// The missing segment marked EXT-X-GAP in the playlist (the file stays, unread).
void MarkGap(const std::string& dir) {
    importhosttest::MarkGap(dir, kHole);
}

// The missing segment gone from the server: answered 404.
void Lose(const std::string& dir) {
    importhosttest::LoseSegment(dir, kHole);
}

// The pictures' presentation times (s) and key flags of `file`, in decode order.
struct Packet {
    double shown;
    bool key;
};
std::vector<Packet> Packets(const std::string& file) {
    int status = 0;
    std::istringstream lines(kelix_test::CommandOutput(
        "ffprobe -v quiet -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
            file + "'",
        &status));
    EXPECT_EQ(status, 0) << file;
    std::vector<Packet> packets;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            packets.push_back({std::stod(line.substr(0, line.find(','))),
                               line.find(",K") != std::string::npos});
    return packets;
}

// The frames whose pictures cannot be decoded without the missing segment of `made`: those
// it holds, those decoded after it before the next key picture, and the leading pictures
// of that key picture (decoded after it, shown before it); and the frame the segment's
// listing begins at. `scratch`: a file of the test's own to join a fragment with its map in.
std::set<int> Undecodable(const std::string& made, const std::string& scratch,
                          int* listed_first) {
    std::string map;
    const std::vector<std::string> uris = Segments(made + "/stream_0.m3u8", &map);
    std::size_t from = 0, to = 0;
    for (int k = 0; k <= kHole; ++k) {
        std::string file = made + "/" + uris[std::size_t(k)];
        if (!map.empty()) {
            // A fragment is read with its map before it.
            kelix_test::WriteFile(scratch, kelix_test::ReadFile(made + "/" + map) +
                                               kelix_test::ReadFile(file));
            file = scratch;
        }
        const std::size_t count = Packets(file).size();
        from = to;
        to += count;
    }
    const std::vector<Packet> all = Packets(made + "/encoded.mp4");
    EXPECT_EQ(all.size(), std::size_t(kFrames));
    double first = all.front().shown;
    for (const Packet& p : all) first = std::min(first, p.shown);
    const auto frame = [first](double shown) {
        return int(std::lround((shown - first) * 30000.0 / 1001.0));
    };
    std::size_t key = to;
    while (key < all.size() && !all[key].key) ++key;
    std::set<int> lost;
    for (std::size_t d = from; d < all.size(); ++d)
        if (d < key || (key < all.size() && d > key && all[d].shown < all[key].shown))
            lost.insert(frame(all[d].shown));
    // The listing's start: the segments before it, by their EXTINF durations.
    double listed = 0.0;
    std::istringstream lines(hlstest::FileText(made + "/stream_0.m3u8"));
    int k = 0;
    for (std::string line; std::getline(lines, line) && k < kHole;)
        if (line.rfind("#EXTINF:", 0) == 0) {
            listed += std::stod(line.substr(8));
            ++k;
        }
    *listed_first = int(std::lround(listed * 30000.0 / 1001.0));
    return lost;
}

struct Case {
    const char* name;
    Writer writer;
    void (*edit)(const std::string& dir);
    bool closed = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"ffmpeg_ts_gap", Writer::kFfmpegTs, MarkGap},
    {"ffmpeg_ts_404", Writer::kFfmpegTs, Lose},
    {"ffmpeg_fmp4_gap", Writer::kFfmpegFmp4, MarkGap},
    {"ffmpeg_fmp4_404", Writer::kFfmpegFmp4, Lose},
    {"mp4boxjs_after_keys_gap", Writer::kMp4boxAfterKeys, MarkGap},
    {"mp4boxjs_after_keys_404", Writer::kMp4boxAfterKeys, Lose},
    {"mp4boxjs_every_50_gap", Writer::kMp4boxEvery50, MarkGap},
    {"ffmpeg_ts_closed_groups_gap", Writer::kFfmpegTs, MarkGap, true},
    {"mp4boxjs_every_50_closed_groups_404", Writer::kMp4boxEvery50, Lose, true},
};

class ImportHostOpenGroupHole : public importhosttest::ImportHostHls,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(ImportHostOpenGroupHole, EveryFrameIsItsOwnPictureOrLost) {
    const Case& c = GetParam();
    static const char* const kWriters[] = {"ffmpeg_ts", "ffmpeg_fmp4", "mp4boxjs_after_keys",
                                           "mp4boxjs_every_50"};
    const std::string made = hlstest::HlsMedia::Get().Folder(
        std::string("open_group_hole_") + kWriters[int(c.writer)] + (c.closed ? "_closed" : ""),
        [&c](const std::string& dir) { Make(dir, c.writer, c.closed); });
    ServeWholeAndEdited(made, c.edit);
    ASSERT_FALSE(HasFatalFailure());
    int listed_first = 0;
    const std::set<int> lost = Undecodable(made, folder_.Join("joined.mp4"), &listed_first);
    ASSERT_FALSE(lost.empty());
    const std::string whole =
        Ffmpeg("-i '" + made + "/encoded.mp4' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), std::size_t(kFrames) * kBytes);

    // Read in order.
    const std::string video = folder_.Join("v.bgra");
    const std::string playlist = Url("edited/stream_0.m3u8");
    int status = 0;
    const std::string out = Host("open '" + playlist + "' --frames " + std::to_string(kFrames) +
                                     " --dump-video " + video,
                                 &status);
    ASSERT_NE(out.find("info width=320 height=180 rate=30000/1001 frames=600 "), std::string::npos)
        << out;
    std::vector<int> all(kFrames);
    for (int f = 0; f < kFrames; ++f) all[std::size_t(f)] = f;
    ExpectPicturesOrLost(all, kelix_test::ReadFile(video), out, status, lost, whole, kBytes);

    // The first seek after the open: the frames the issue met, those on both edges of the
    // lost ones and of the missing segment's listing.
    std::set<int> seeks = {399, 417, 480};
    for (int edge : {*lost.begin(), *lost.rbegin() + 1, listed_first})
        for (int f = edge - 1; f <= edge; ++f) seeks.insert(f);
    for (int f : seeks) {
        const std::string run =
            Host("open '" + playlist + "' --seek " + std::to_string(f) + " --dump-video " + video,
                 &status);
        ExpectPicturesOrLost({f}, kelix_test::ReadFile(video), run, status, lost, whole, kBytes);
    }
    // And one run of seeks across the hole, forward and back.
    const std::vector<int> list = {399, *lost.rbegin() + 1, *lost.begin() - 1, 480, 417, 0,
                                   *lost.begin(), 599, *lost.rbegin() + 2};
    std::string joined;
    for (int f : list) joined += (joined.empty() ? "" : ",") + std::to_string(f);
    const std::string run =
        Host("open '" + playlist + "' --seek " + joined + " --dump-video " + video, &status);
    ExpectPicturesOrLost(list, kelix_test::ReadFile(video), run, status, lost, whole, kBytes);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostOpenGroupHole, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
