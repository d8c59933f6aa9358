// The import host program against large and late segments, served by nginx on 127.0.0.1:
// segments far larger than usual, each within HTTP/MaxSegmentKB, import whole side by side
// at the default settings and with the bound lowered; a segment past its limit, or a body
// that inflates past it, is refused naming the limit, the URL and the size, once; pictures
// larger than the source's buffer pool, lowered or at its default, or than the compressed
// cache's byte limit, import whole; a close while a segment trickles in ends at once, and
// frames that do not need it are read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::FirstFrames;
using importhosttest::LostFrames;
using importhosttest::PicturesAre;

constexpr int kFrames = 150;
constexpr std::size_t kPictureBytes = 320 * 180 * 4;

// 6 s of 320x180 pictures at 25/s (150), 2 s transport-stream segments, no sound.
void MakePresentation(const std::string& dir) {
    fs::create_directories(dir);
    importhosttest::Ffmpeg(
        "-f lavfi -i testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset ultrafast "
        "-g 50 -an -f hls -hls_playlist_type vod -hls_time 2 -y " +
        dir + "/v.m3u8");
}

// How often `needle` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class ImportHostLargeSegments : public importhosttest::ImportHostHls {
protected:
    // The presentation made under the server's root as `name`; its folder.
    std::string Made(const std::string& name) {
        const std::string dir = peer_->Get("root") + "/" + name;
        MakePresentation(dir);
        return dir;
    }
    // ffmpeg's pictures of the presentation, BGRA.
    std::string Expected(const std::string& dir) {
        importhosttest::Ffmpeg("-i " + dir + "/v.m3u8 -f rawvideo -pix_fmt bgra -y " +
                               folder_.Join("expected.bgra"));
        return hlstest::FileText(folder_.Join("expected.bgra"));
    }
    // Every frame read with `options`: exit 0, none lost, each ffmpeg's picture.
    void ExpectAllFrames(const std::string& name, const std::string& expected,
                         const std::string& options) {
        SCOPED_TRACE(options);
        int status = 0;
        const std::string out =
            Host(options + "open '" + Url(name + "/v.m3u8") + "' --frames " +
                     std::to_string(kFrames) + " --dump-video " + folder_.Join("v.bgra"),
                 &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(LostFrames(out).empty()) << out;
        EXPECT_EQ(out.find("size exceeded"), std::string::npos) << out;
        EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected,
                                FirstFrames(kFrames), kPictureBytes));
    }
};

// Segments of 85, 120 and 85 MB (290 MB together, past the 256 MiB the downloads in flight
// may hold together) import whole at the default settings: the third waits for room.
TEST_F(ImportHostLargeSegments, SegmentsWithinTheirLimitImportWhole) {
    const std::string dir = Made("large");
    const auto names = hlstest::Segments(dir + "/v.m3u8");
    ASSERT_EQ(names.size(), 3u);
    const std::uintmax_t sizes[] = {85000000, 120000000, 85000000};
    for (std::size_t i = 0; i < names.size(); ++i)
        hlstest::PadWithNullPackets(dir + "/" + names[i], sizes[i]);
    const std::string expected = Expected(dir);
    ExpectAllFrames("large", expected, "");
    // Taken off the disk at once: they are the largest files of the suite.
    for (const auto& name : names) fs::remove(dir + "/" + name);
}

// With the bound lowered to just above the largest segment and to twice it, every run
// reads every frame.
TEST_F(ImportHostLargeSegments, ALoweredBoundLosesNothing) {
    const std::string dir = Made("lowered");
    std::uintmax_t largest = 0;
    for (const auto& name : hlstest::Segments(dir + "/v.m3u8"))
        largest = std::max(largest, fs::file_size(dir + "/" + name));
    const std::string expected = Expected(dir);
    const std::uintmax_t kib = (largest >> 10) + 1;
    for (const std::uintmax_t bound : {kib, 2 * kib}) {
        for (int run = 0; run < 3; ++run)
            ExpectAllFrames("lowered", expected,
                            "--set HTTP/MaxSegmentKB=" + std::to_string(bound) + " ");
    }
}

// A segment past HTTP/MaxSegmentKB, and one whose gzip body inflates past it (sent
// compressed whatever was asked), are each refused once: one line naming the segment's
// limit, the size and the URL; the other segments' frames are read.
TEST_F(ImportHostLargeSegments, ASegmentPastItsLimitIsToldOnce) {
    const std::string dir = Made("past");
    const auto names = hlstest::Segments(dir + "/v.m3u8");
    ASSERT_EQ(names.size(), 3u);
    hlstest::PadWithNullPackets(dir + "/" + names[1], 3000000);
    const std::string padded = std::to_string(fs::file_size(dir + "/" + names[1]));
    const std::string root = peer_->Get("root");
    // The last segment served from nginx's always-compressed folder: 64 MiB of zeros.
    fs::create_directories(root + "/gzip-always/past");
    ASSERT_EQ(std::system(("head -c 67108864 /dev/zero | gzip -c > " + root + "/gzip-always/past/" +
                           names[2] + ".gz")
                              .c_str()),
              0);
    const std::string playlist = dir + "/v.m3u8";
    kelix_test::WriteFile(playlist, std::regex_replace(hlstest::FileText(playlist),
                                                       std::regex("\n" + names[2] + "\n"),
                                                       "\n/gzip-always/past/" + names[2] + "\n"));
    int status = 0;
    const std::string out = Host("--set HTTP/MaxSegmentKB=2048 open '" + Url("past/v.m3u8") +
                                     "' --frames " + std::to_string(kFrames),
                                 &status);
    EXPECT_NE(status, 0) << out;
    const std::string limit =
        "Curl file size exceeded: the segment is larger than the size limit of one download, "
        "HTTP/MaxSegmentKB (2 MiB): ";
    // Each told once by the importer (its event), and once more by the host with the first
    // frame lost with it (the later ones point to it), on one line each.
    EXPECT_EQ(Count(out, "text=\"" + limit), 2u) << out;
    EXPECT_EQ(Count(out, limit + "its answer announced " + padded + " bytes. Video Stream 0."), 2u)
        << out;
    EXPECT_EQ(Count(out, "Segment: " + Url("past/" + names[1])), 2u) << out;
    EXPECT_EQ(Count(out, limit + "at least "), 2u) << out;
    EXPECT_EQ(Count(out, "Segment: " + Url("gzip-always/past/" + names[2])), 2u) << out;
    EXPECT_EQ(Count(out, "size exceeded"), 4u) << out;
    for (std::istringstream lines(out); !lines.eof();) {
        std::string line;
        std::getline(lines, line);
        if (line.rfind("event ", 0) == 0 && line.find("size exceeded") != std::string::npos)
            EXPECT_EQ(line.back(), '"') << line;  // the event's text ends on its line
    }
    // The first segment's frames are there; the two segments' are lost.
    const auto lost = LostFrames(out);
    EXPECT_EQ(lost, [] {
        std::vector<int> frames;
        for (int i = 50; i < kFrames; ++i) frames.push_back(i);
        return frames;
    }()) << out;
}

// Pictures each larger than the HLS source's whole buffer pool (lowered to 10 buffers of
// 4 KiB: a 2160p key picture outgrows the default one of 100 so): transport streams, whose
// pictures are gathered from the pool's buffers, and fragmented MP4 of noisy 320x180
// pictures in 1 s segments. The open and every frame come, each ffmpeg's picture.
TEST_F(ImportHostLargeSegments, PicturesLargerThanTheSourcesBuffersImportWhole) {
    const std::string module = ConfiguredModule(
        "<FrontEnd><Parameter name=\"BufferCount\" value=\"10\"/>"
        "<Parameter name=\"BufferSize\" value=\"4096\"/></FrontEnd>");
    constexpr int kNoisyFrames = 100;
    for (const char* type : {"mpegts", "fmp4"}) {
        SCOPED_TRACE(type);
        const std::string name = std::string("noisy") + type;
        const std::string dir = peer_->Get("root") + "/" + name;
        fs::create_directories(dir);
        importhosttest::Ffmpeg(
            "-f lavfi -i testsrc2=size=320x180:rate=25:duration=4,noise=alls=40 -c:v libx264 "
            "-preset ultrafast -crf 10 -g 25 -pix_fmt yuv420p -an -f hls -hls_playlist_type vod "
            "-hls_time 1 -hls_segment_type " +
            std::string(type) + " -y " + dir + "/v.m3u8");
        // The largest picture outgrows the 40 KiB pool twice over.
        std::istringstream sizes(
            importhosttest::Ffmpeg("-i " + dir + "/v.m3u8 -map 0:v -c copy -f framemd5 -"));
        long largest = 0;
        for (std::string line; std::getline(sizes, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 5; ++i) std::getline(fields, field, ',');
            largest = std::max(largest, std::stol(field));
        }
        ASSERT_GT(largest, 2 * 40960);
        const std::string expected = Expected(dir);
        int status = 0;
        // Without the pictures' buffers the open would wait for the first picture until
        // its wait runs out (5 s for the downloads and 60 s more).
        const std::string out = importhosttest::RunHost(
            {folder_.Path(), module, true},
            "--set HTTP/TransferTimeoutSeconds=5 open '" + Url(name + "/v.m3u8") + "' --frames " +
                std::to_string(kNoisyFrames) + " --dump-video " + folder_.Join("v.bgra"),
            &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(LostFrames(out).empty()) << out;
        EXPECT_NE(out.find("done: " + std::to_string(kNoisyFrames) + " frames delivered, 0 lost"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected,
                                FirstFrames(kNoisyFrames), kPictureBytes));
    }
}

// Two seconds of heavy noise coded losslessly into 1 s TS segments at `dir`/v.m3u8: every
// coded picture large. The smallest coded picture's size in bytes.
long LosslessNoise(const std::string& dir, const std::string& size) {
    importhosttest::Ffmpeg("-f lavfi -i testsrc2=size=" + size +
                           ":rate=25:duration=2,noise=alls=60:allf=t -c:v libx264 -preset "
                           "ultrafast -qp 0 -g 25 -pix_fmt yuv420p -an -f hls "
                           "-hls_playlist_type vod -hls_time 1 -y " +
                           dir + "/v.m3u8");
    std::istringstream sizes(
        importhosttest::Ffmpeg("-i " + dir + "/v.m3u8 -map 0:v -c copy -f framemd5 -"));
    long smallest = -1;
    for (std::string line; std::getline(sizes, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5; ++i) std::getline(fields, field, ',');
        smallest = smallest < 0 ? std::stol(field) : std::min(smallest, std::stol(field));
    }
    return smallest;
}

// Pictures each larger than the HLS source's whole default pool (100 buffers of 4 KiB):
// 640x360 noise coded losslessly, about 440 KB a picture, 1 s transport-stream segments
// of 11 MB, at the default settings. Each picture is gathered in one buffer grown for it;
// the pool is never waited on for a buffer that only the reading's own progress gives
// back (the picture sent last, which the source keeps, and the one held until the next
// ends it): the open and every frame come, in order and by seeks, each ffmpeg's picture.
TEST_F(ImportHostLargeSegments, PicturesLargerThanTheDefaultPoolImportWholeInOrderAndBySeeks) {
    constexpr int kLargeFrames = 50;
    constexpr std::size_t kLargeBytes = 640 * 360 * 4;
    const std::string dir = peer_->Get("root") + "/lossless";
    fs::create_directories(dir);
    const long smallest = LosslessNoise(dir, "640x360");
    ASSERT_GT(smallest, 100 * 4096);
    const std::string expected = Expected(dir);
    {
        int status = 0;
        // Without them the open would wait for its first picture until its wait ran out
        // (5 s for the downloads and 60 s more).
        const std::string out =
            Host("--set HTTP/TransferTimeoutSeconds=5 open '" + Url("lossless/v.m3u8") +
                     "' --frames " + std::to_string(kLargeFrames) + " --dump-video " +
                     folder_.Join("v.bgra"),
                 &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(LostFrames(out).empty()) << out;
        EXPECT_NE(out.find("done: " + std::to_string(kLargeFrames) + " frames delivered, 0 lost"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected,
                                FirstFrames(kLargeFrames), kLargeBytes));
    }
    {
        const std::vector<int> seeks = {40, 3, 30, 49, 10};
        int status = 0;
        const std::string out = Host("--set HTTP/TransferTimeoutSeconds=5 open '" +
                                         Url("lossless/v.m3u8") + "' --seek 40,3,30,49,10" +
                                         " --dump-video " + folder_.Join("v.bgra"),
                                     &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(LostFrames(out).empty()) << out;
        EXPECT_TRUE(
            PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected, seeks, kLargeBytes))
            << out;
    }
}

// Pictures each larger than the compressed cache's whole byte limit (lowered to its
// least, 64 KiB: a 2160p picture coded at megabytes outgrows the default 10 MB so): 320x180
// noise coded losslessly, about 110 KB a picture, in 1 s transport-stream segments. Each
// stays in the cache until the decoder has read it, rather than being evicted by the next
// one and asked for by a seek that sends it, and evicts it, again: the open and every
// frame come, in order and by seeks, each ffmpeg's picture.
TEST_F(ImportHostLargeSegments, PicturesLargerThanTheCompressedCacheImportInOrderAndBySeeks) {
    const std::string module = ConfiguredModule(
        "<CompressedCache><Parameter name=\"VideoMemoryLimit\" value=\"65536\"/>"
        "</CompressedCache>");
    constexpr int kCodedFrames = 50;
    const std::string dir = peer_->Get("root") + "/uncached";
    fs::create_directories(dir);
    const long smallest = LosslessNoise(dir, "320x180");
    ASSERT_GT(smallest, 65536);
    const std::string expected = Expected(dir);
    std::vector<int> in_order;
    for (int f = 0; f < kCodedFrames; ++f) in_order.push_back(f);
    const struct {
        std::string asked;
        std::vector<int> frames;
    } reads[] = {{"--frames " + std::to_string(kCodedFrames), in_order},
                 {"--seek 40,3,30,49,10", {40, 3, 30, 49, 10}}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.asked);
        int status = 0;
        // Without them the open would wait for its first picture until its wait ran out
        // (5 s for the downloads and 60 s more).
        const std::string out = importhosttest::RunHost(
            {folder_.Path(), module, true},
            "--set HTTP/TransferTimeoutSeconds=5 open '" + Url("uncached/v.m3u8") + "' " +
                read.asked + " --dump-video " + folder_.Join("v.bgra"),
            &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(LostFrames(out).empty()) << out;
        EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected, read.frames,
                                kPictureBytes))
            << out;
    }
}

// A presentation with a late segment: ffmpeg's transport streams ("late") or fragmented
// MP4 ("latefmp4") of 8 s of 2 s segments without B pictures, ffmpeg's fragmented MP4
// or transport streams with open groups and 3 B pictures ("latefmp4open", "latetsopen"), or
// mp4box.js's segments of 50 samples (cut by count, inside groups) of 10 s with open groups and 3 B
// pictures
// ("latemp4box").
struct LateCase {
    const char* name;
    const char* playlist;
    int held;    // the segment that trickles in, from 0
    int frames;  // the frames read before it, none of whose pictures needs it
};

// While a segment trickles in (16 bytes a second), an open and close with nothing read end
// at once (the close ends the download), and the frames before it whose pictures do not
// need it come without waiting for it and are the source's. (The open reads the first and
// the last segment.) What may wait for it: the segment's last picture before it (it lasts
// up to the late segment's first); with B pictures, the pictures of the segment before it
// from the first shown after its decode end less half a frame (the late segment's may lie
// among them), back to the last place where every picture decoded before it shows before
// every one decoded after it: there the decoder can give out all it holds and go on later
// from its last key picture (ffmpeg's fragment: its last 4; mp4box.js's cut at 150: its
// last 5).
TEST_F(ImportHostLargeSegments, ATricklingSegmentHoldsUpNothingElse) {
    for (const LateCase& c :
         {LateCase{"late", "v.m3u8", 2, 99}, LateCase{"latefmp4", "v.m3u8", 2, 99},
          LateCase{"latefmp4open", "v.m3u8", 2, 96}, LateCase{"latetsopen", "v.m3u8", 2, 96},
          LateCase{"latemp4box", "track_1.m3u8", 3, 145}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = peer_->Get("root") + "/" + c.name;
        fs::create_directories(dir);
        const std::string name = c.name;
        if (name == "latemp4box") {
            ASSERT_TRUE(fs::exists(KELIX_MP4BOX_JS))
                << KELIX_MP4BOX_JS << " is missing: scripts/setup installs it";
            importhosttest::Ffmpeg(
                "-f lavfi -i testsrc2=size=320x180:rate=25:duration=10 -c:v libx264 -preset "
                "veryfast -threads 1 -x264-params open-gop=1 -bf 3 -g 60 -pix_fmt yuv420p -y " +
                dir + "/encoded.mp4");
            ASSERT_EQ(std::system(("cd '" + dir +
                                   "' && RAP=0 node '" KELIX_MP4BOX_SEGMENTS "' '" KELIX_MP4BOX_JS
                                   "' encoded.mp4 . 50 > /dev/null")
                                      .c_str()),
                      0);
            importhosttest::Ffmpeg("-i " + dir + "/encoded.mp4 -f rawvideo -pix_fmt bgra -y " +
                                   folder_.Join("expected.bgra"));
        } else {
            const std::string coding =
                name.find("open") != std::string::npos
                    ? "-preset veryfast -x264-params open-gop=1 -bf 3 -g 50 -keyint_min 50 "
                    : "-preset ultrafast -g 50 ";
            importhosttest::Ffmpeg(
                "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 " + coding +
                "-an -f hls -hls_playlist_type vod -hls_time 2 " +
                std::string(name.find("fmp4") != std::string::npos ? "-hls_segment_type fmp4 "
                                                                   : "") +
                "-y " + dir + "/v.m3u8");
            Expected(dir);
        }
        const std::string expected = hlstest::FileText(folder_.Join("expected.bgra"));
        const std::string playlist = dir + "/" + c.playlist;
        const auto names = hlstest::Segments(playlist);
        ASSERT_GT(names.size(), std::size_t(c.held + 1));
        const std::string stalled = "/stall/" + name + "/";
        fs::create_directories(peer_->Get("root") + stalled);
        fs::copy_file(dir + "/" + names[c.held], peer_->Get("root") + stalled + names[c.held]);
        kelix_test::WriteFile(playlist, std::regex_replace(hlstest::FileText(playlist),
                                                           std::regex("\n" + names[c.held] + "\n"),
                                                           "\n" + stalled + names[c.held] + "\n"));
        // Without the close ending it, the download would hold the close for the transfer
        // time limit, and so would a frame that waits for it.
        const std::string limits = "--set HTTP/TransferTimeoutSeconds=200 ";
        for (const int frames : {0, c.frames}) {
            SCOPED_TRACE(frames);
            int status = 0;
            const auto start = std::chrono::steady_clock::now();
            const std::string out =
                Host(limits + "open '" + Url(name + "/" + c.playlist) + "' --frames " +
                         std::to_string(frames) + " --dump-video " + folder_.Join("v.bgra"),
                     &status);
            // Generous: a hang would last 200 s.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100)) << out;
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(LostFrames(out).empty()) << out;
            EXPECT_NE(out.find("done: " + std::to_string(frames) + " frames delivered, 0 lost"),
                      std::string::npos)
                << out;
            if (frames > 0)
                EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected,
                                        FirstFrames(frames), kPictureBytes));
        }
        {
            // Seeks among those frames, back and forth across the place where the rest wait.
            const std::vector<int> seeks = {c.frames - 1, 5, c.frames - 12, c.frames - 1};
            std::string list;
            for (const int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
            int status = 0;
            const std::string out =
                Host(limits + "open '" + Url(name + "/" + c.playlist) + "' --seek " + list +
                         " --dump-video " + folder_.Join("v.bgra"),
                     &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected, seeks,
                                    kPictureBytes))
                << out;
        }
        {
            // The late segment given up (its server too slow for HTTP/LowSpeedSeconds): the
            // frames that needed it are lost and told, none before those that waited, every
            // other one is its own picture, and nothing is told missing from a neighbour's
            // media.
            const int total = int(expected.size() / kPictureBytes);
            int status = 0;
            const std::string out =
                Host("--set HTTP/LowSpeedLimit=1000 --set HTTP/LowSpeedSeconds=2 open '" +
                         Url(name + "/" + c.playlist) + "' --frames " + std::to_string(total) +
                         " --dump-video " + folder_.Join("v.bgra"),
                     &status);
            const std::vector<int> lost = LostFrames(out);
            EXPECT_FALSE(lost.empty()) << out;
            std::vector<int> came;
            for (int f = 0; f < total; ++f)
                if (std::find(lost.begin(), lost.end(), f) == lost.end()) came.push_back(f);
            // (After it, decoding starts again at the next key picture: mp4box.js's segments
            // cut inside groups lose the frames up to it.)
            for (const int f : lost) EXPECT_GE(f, c.frames) << out;
            EXPECT_EQ(out.find("missing from a segment's media"), std::string::npos) << out;
            EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected, came,
                                    kPictureBytes))
                << out;
        }
    }
}

// A segment that comes some seconds late, within the download limits (the third, which
// frames wait for, or the first, which the open waits for): the wait for it is told once,
// as a notice (an information event, not an error) naming the segment's URL and the limits
// it waits within; every frame then comes, the source's, and the exit status is 0. Served
// in time, the same presentation gives no such notice.
TEST_F(ImportHostLargeSegments, ALateSegmentIsToldOnceAsANoticeAndItsFramesCome) {
    constexpr int kLateFrames = 200;  // 8 s at 25/s, four 2 s segments
    const std::string notice =
        "event type=1 title=\"ZEL Importer message\" text=\"A segment has not come from its "
        "server in ";
    // The third segment late (frames wait for it), or the first (the open waits for it).
    for (const auto& [fmp4, held] :
         {std::pair<bool, int>{false, 2}, {true, 2}, {false, 0}, {true, 0}}) {
        const std::string name = std::string(fmp4 ? "slowfmp4" : "slowts") + std::to_string(held);
        SCOPED_TRACE(name);
        const std::string dir = peer_->Get("root") + "/" + name;
        fs::create_directories(dir);
        importhosttest::Ffmpeg(
            "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -preset "
            "ultrafast -g 50 -an -f hls -hls_playlist_type vod -hls_time 2 " +
            std::string(fmp4 ? "-hls_segment_type fmp4 " : "") + "-y " + dir + "/v.m3u8");
        const std::string expected = Expected(dir);
        // In time: no notice.
        {
            int status = 0;
            const std::string out =
                Host("open '" + Url(name + "/v.m3u8") + "' --frames " + std::to_string(kLateFrames),
                     &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out.find("has not come"), std::string::npos) << out;
            EXPECT_EQ(out.find("event type="), std::string::npos) << out;
        }
        // The segment from nginx's 64 KiB/s folder, padded to about 10 s of it.
        const std::string playlist = dir + "/v.m3u8";
        const auto names = hlstest::Segments(playlist);
        ASSERT_EQ(names.size(), 4u);
        const std::string slow = "/slow/" + name + "/";
        fs::create_directories(peer_->Get("root") + slow);
        const std::string moved = peer_->Get("root") + slow + names[held];
        fs::copy_file(dir + "/" + names[held], moved);
        if (fmp4) {
            // A free box after the fragment, which readers pass over.
            const std::uint32_t size = 640000;
            std::string box(size, '\0');
            box[0] = char(size >> 24);
            box[1] = char((size >> 16) & 0xFF);
            box[2] = char((size >> 8) & 0xFF);
            box[3] = char(size & 0xFF);
            box.replace(4, 4, "free");
            std::ofstream(moved, std::ios::binary | std::ios::app) << box;
        } else {
            hlstest::PadWithNullPackets(moved, fs::file_size(moved) + 640000);
        }
        kelix_test::WriteFile(playlist, std::regex_replace(hlstest::FileText(playlist),
                                                           std::regex("\n" + names[held] + "\n"),
                                                           "\n" + slow + names[held] + "\n"));
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::string out =
            Host("open '" + Url(name + "/v.m3u8") + "' --frames " + std::to_string(kLateFrames) +
                     " --dump-video " + folder_.Join("v.bgra"),
                 &status);
        // Generous: the segment takes about 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(LostFrames(out).empty()) << out;
        EXPECT_NE(out.find("done: " + std::to_string(kLateFrames) + " frames delivered, 0 lost"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(PicturesAre(hlstest::FileText(folder_.Join("v.bgra")), expected,
                                FirstFrames(kLateFrames), kPictureBytes));
        // Once, naming the segment and the limits; the only event of the run.
        EXPECT_EQ(Count(out, notice), 1u) << out;
        EXPECT_EQ(Count(out, "event type="), 1u) << out;
        EXPECT_EQ(Count(out, "has not come"), 1u) << out;
        const std::string line =
            out.substr(out.find(notice), out.find('\n', out.find(notice)) - out.find(notice));
        EXPECT_NE(line.find("HTTP/TransferTimeoutSeconds (300 s) from its start"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("Video Stream 0. Segment PTS: " + std::to_string(held * 2) + ".0"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(" Segment: " + Url(slow.substr(1) + names[held]) + "\""),
                  std::string::npos)
            << line;
        EXPECT_EQ(line.back(), '"') << line;  // the event's text ends on its line
    }
}

}  // namespace
