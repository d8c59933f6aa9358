// Byte ranges and the cache server: one file "video.ts" (8 s, 200 pictures) read through
// playlists that name it as byte ranges, as a prefix (its first 100 pictures) and whole,
// one after another through one running cache server. A playlist with a range of no
// bytes is refused and leaves the cache as it was; a prefix read as a range is never
// served as the whole. Every picture is held against ffmpeg's decode of the playlist.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using importhosttest::ImportHostHls;

constexpr int kFrames = 200;
constexpr int kPrefixFrames = 100;
constexpr std::size_t kPictureBytes = 320 * 180 * 4;

// ranges.m3u8 (four 2 s ranges of video.ts), prefix.m3u8 (the first two as one range),
// whole.m3u8 (video.ts unranged), empty.m3u8 (ranges.m3u8 with the second range's length
// 0), each behind a master playlist "master_NAME.m3u8".
void MakePresentation(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -preset ultrafast "
                   "-g 50 -keyint_min 50 -sc_threshold 0 -f hls -hls_playlist_type vod "
                   "-hls_time 2 -hls_flags single_file -hls_segment_filename video.ts "
                   "ranges.m3u8");
    const std::string script =
        "import re\n"
        "text = open('ranges.m3u8').read()\n"
        "ranges = [(int(n), int(o)) for n, o in re.findall(r'#EXT-X-BYTERANGE:(\\d+)@(\\d+)', "
        "text)]\n"
        "assert len(ranges) == 4, text\n"
        "head = '#EXTM3U\\n#EXT-X-VERSION:4\\n#EXT-X-TARGETDURATION:8\\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\\n'\n"
        "prefix = ranges[1][0] + ranges[1][1]\n"
        "open('prefix.m3u8', 'w').write(head + '#EXTINF:4.000000,\\n#EXT-X-BYTERANGE:%d@0\\n"
        "video.ts\\n#EXT-X-ENDLIST\\n' % prefix)\n"
        "open('whole.m3u8', 'w').write(head + '#EXTINF:8.000000,\\nvideo.ts\\n"
        "#EXT-X-ENDLIST\\n')\n"
        "second = '#EXT-X-BYTERANGE:%d@%d' % ranges[1]\n"
        "open('empty.m3u8', 'w').write(text.replace(second, '#EXT-X-BYTERANGE:0@%d' % "
        "ranges[1][1]))\n"
        "for name in ('ranges', 'prefix', 'whole', 'empty'):\n"
        "    open('master_%s.m3u8' % name, 'w').write('#EXTM3U\\n#EXT-X-VERSION:4\\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180,FRAME-RATE=25.000\\n%s.m3u8\\n' "
        "% name)\n";
    hlstest::Shell("cd '" + dir + "' && python3 -c " + kelix_test::Quote(script));
}

class ImportHostCacheRanges : public ImportHostHls {
protected:
    void SetUp() override {
        ImportHostHls::SetUp();
        if (HasFatalFailure()) return;
        const std::string dir = peer_->Get("root") + "/ranges";
        std::filesystem::create_directories(dir);
        MakePresentation(dir);
        expected_ = Ffmpeg("-i '" + Url("ranges/ranges.m3u8") +
                           "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected_.size(), kFrames * kPictureBytes);
        tree_.WriteUserConfiguration(80, 0);
        tree_.Enter();  // importhost finds the server's configuration through the profile
        server_ = std::make_unique<stashd_test::Program>(std::vector<std::string>{},
                                                         tree_.Environment(), tree_.root());
        ASSERT_TRUE(client_.Connect(tree_.Socket())) << server_->Err();
    }
    void TearDown() override {
        client_.Close();
        if (server_) {
            server_->Signal(SIGTERM);
            EXPECT_EQ(server_->Wait(30s), 0);
        }
        ImportHostHls::TearDown();
    }
    // Imports `frames` pictures of the master of `name` and holds them against ffmpeg's.
    void ImportMatchesFfmpeg(const std::string& name, int frames) {
        const std::string video = folder_.Join(name + std::to_string(++runs_) + ".bgra");
        int status = 1;
        const std::string out =
            Host("open '" + Url("ranges/master_" + name + ".m3u8") + "' --frames " +
                     std::to_string(frames) + " --dump-video " + video,
                 &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(" frames=" + std::to_string(frames) + " "), std::string::npos) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected_,
                                                importhosttest::FirstFrames(frames), kPictureBytes))
            << name;
    }
    // Requests nginx has logged for video.ts without a range ("-") or with one starting
    // so, once there are `least` (nginx logs a request after its reply has gone).
    int Requests(const std::string& range, int least = 0) const {
        const std::string needle =
            "/ranges/video.ts \"" + (range == "-" ? range : "bytes=" + range);
        return webtest::Occurrences(
            webtest::ReadTextOnceItHolds(peer_->Get("ranges_log"), needle, least), needle);
    }

    // Of those, the ones nginx answered 304: held bytes revalidated.
    int Revalidations(const std::string& range) const {
        const std::string needle =
            "/ranges/video.ts \"" + (range == "-" ? range : "bytes=" + range);
        std::istringstream lines(webtest::ReadText(peer_->Get("ranges_log")));
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(needle, 0) == 0 && line.find("\" 304 ") != std::string::npos) ++n;
        return n;
    }

    std::string expected_;
    stashd_test::Tree tree_;
    std::unique_ptr<stashd_test::Program> server_;
    stashd_test::Client client_;
    int runs_ = 0;
};

// The malformed playlist is refused with its cause and fetches nothing; the correct one
// of the same file, through the same server, then gives every picture.
TEST_F(ImportHostCacheRanges, ARangeOfNoBytesIsRefusedAndLeavesTheCacheAsItWas) {
    const int before = Requests("-") + Requests("");  // ffmpeg's, in SetUp
    int status = 0;
    const std::string out = Host("open '" + Url("ranges/master_empty.m3u8") + "'", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("info "), std::string::npos) << out;
    EXPECT_NE(out.find(importhosttest::ErrorEvent(
                  "A byte range of the playlist (EXT-X-BYTERANGE or EXT-X-MAP's BYTERANGE) has "
                  "length 0: it names no bytes")),
              std::string::npos)
        << out;
    EXPECT_EQ(Requests("-") + Requests(""), before);
    ImportMatchesFfmpeg("ranges", kFrames);
    ImportMatchesFfmpeg("ranges", kFrames);
}

// After the first 100 pictures were read as one range, the file asked for whole is
// fetched whole (every picture right), and from then on served by the cache server: each
// later import asks nginx once whether the file is current (304), and no more.
TEST_F(ImportHostCacheRanges, APrefixReadAsARangeIsNeverServedAsTheWhole) {
    const int starts = Requests("0-");  // ffmpeg's, in SetUp
    ImportMatchesFfmpeg("prefix", kPrefixFrames);
    EXPECT_GE(Requests("0-", starts + 1), starts + 1);
    EXPECT_EQ(Requests("-"), 0);
    ImportMatchesFfmpeg("whole", kFrames);
    const int whole = Requests("-", 1);
    EXPECT_GE(whole, 1);
    const int ranged = Requests("");
    EXPECT_EQ(Revalidations("-") + Revalidations(""), 0);
    ImportMatchesFfmpeg("whole", kFrames);
    EXPECT_EQ(Revalidations("-"), 1);
    ImportMatchesFfmpeg("ranges", kFrames);
    EXPECT_GE(Revalidations(""), 1);
    EXPECT_EQ(Requests("-") - Revalidations("-"), whole);
    EXPECT_EQ(Requests("") - Revalidations(""), ranged);
}

// video.ts replaced on its server by a shorter version (its first half, another ETag) once
// its first range was read. The later ranges reach past the new end: their answers are cut
// there, end early or are the whole new version. The import says the resource changed, and
// nothing else of those ranges (not that the server answered another range, nor that an
// answer ended early or lay past the end).
TEST_F(ImportHostCacheRanges, AResourceChangedDuringTheImportIsToldOnlyAsTheChange) {
    const std::string root = peer_->Get("root") + "/ranges";
    const std::string served = folder_.MakeFolder("changes");
    for (const char* name : {"master_ranges.m3u8", "video.ts"})
        std::filesystem::copy_file(root + "/" + name, served + "/" + name);
    // The media playlist's file is read from /changes/, the playlists from /versioned/.
    kelix_test::WriteFile(served + "/ranges.m3u8",
                          std::regex_replace(hlstest::FileText(root + "/ranges.m3u8"),
                                             std::regex("\nvideo[.]ts"), "\n/changes/video.ts"));
    const std::string video = kelix_test::ReadFile(root + "/video.ts");
    kelix_test::WriteFile(served + "/video.ts.headers", "ETag: \"v1\"\n");
    kelix_test::WriteFile(served + "/video.ts.later", video.substr(0, video.size() / 2));
    kelix_test::WriteFile(served + "/video.ts.later.headers", "ETag: \"v2\"\n");
    webtest::HostileServer hostile(folder_.Join("hostile.log"), served);
    ASSERT_TRUE(hostile) << hostile.Error();
    int status = 0;
    const std::string out = Host("open '" + hostile.Url("/versioned/master_ranges.m3u8") +
                                     "' --frames " + std::to_string(kFrames),
                                 &status);
    EXPECT_NE(out.find("A resource changed on its server during the import (its ETag, "
                       "Last-Modified date or length is no longer that of the byte ranges read "
                       "before)"),
              std::string::npos)
        << out;
    for (const char* other : {"other than the one asked for", "Curl Partial File", "HTTP 416"})
        EXPECT_EQ(out.find(other), std::string::npos) << other << "\n" << out << hostile.Log();
    // The new version was asked for: the first range alone came from the first.
    EXPECT_GE(webtest::Occurrences(hostile.Log(), "/changes/video.ts\t"), 2) << hostile.Log();
}

// A presentation of six segment files behind nginx, read whole through the cache server;
// then one segment copied onto its place again with the same bytes and another time (a
// redeploy: nginx gives it a new ETag and Last-Modified). Of the three imports after the
// copy, the first gets that segment whole once and 304 for the others; the next two get 304
// for every segment: the cache server asks with the validators nginx gives now.
TEST_F(ImportHostCacheRanges, ATouchedSegmentIsFetchedOnceThenConfirmed) {
    const std::string dir = peer_->Get("root") + "/touched";
    std::filesystem::create_directories(dir);
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=4.8 -c:v libx264 -preset ultrafast "
                   "-g 20 -keyint_min 20 -sc_threshold 0 -f hls -hls_playlist_type vod "
                   "-hls_time 0.8 -hls_segment_filename 'seg%d.ts' touched.m3u8 && printf "
                   "'#EXTM3U\\n#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180,"
                   "FRAME-RATE=25.000\\ntouched.m3u8\\n' > master_touched.m3u8");
    const int segments = webtest::Occurrences(hlstest::FileText(dir + "/touched.m3u8"), "#EXTINF");
    ASSERT_EQ(segments, 6);
    const int frames = 120;
    const std::string expected = Ffmpeg("-i '" + Url("touched/touched.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(expected.size(), frames * kPictureBytes);
    // nginx's answers to the segments so far, once it has logged `least` of them.
    auto answers = [&](int least, const char* status) {
        const std::string text =
            webtest::ReadTextOnceItHolds(peer_->Get("ranges_log"), "/touched/seg", least);
        std::istringstream lines(text);
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("/touched/seg", 0) == 0 &&
                line.find(std::string("\" ") + status + " ") != std::string::npos)
                ++n;
        return n;
    };
    auto import = [&](const std::string& what) {
        SCOPED_TRACE(what);
        const std::string video = folder_.Join("touched" + std::to_string(++runs_) + ".bgra");
        int status = 1;
        const std::string out = Host("open '" + Url("touched/master_touched.m3u8") + "' --frames " +
                                         std::to_string(frames) + " --dump-video " + video,
                                     &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected,
                                                importhosttest::FirstFrames(frames), kPictureBytes));
    };
    const int ffmpeg = answers(segments, "200");  // ffmpeg's own reads
    import("first import");
    EXPECT_EQ(answers(ffmpeg + segments, "200"), ffmpeg + segments);
    const std::string touched = dir + "/seg3.ts";
    const std::string bytes = kelix_test::ReadFile(touched);
    std::filesystem::remove(touched);
    kelix_test::WriteFile(touched, bytes);
    std::filesystem::last_write_time(
        touched, std::filesystem::last_write_time(touched) + std::chrono::hours(1));
    for (int again = 1; again <= 3; ++again) {
        import("import " + std::to_string(again) + " after the copy");
        const int logged = ffmpeg + segments * (again + 1);
        EXPECT_EQ(answers(logged, "200"), ffmpeg + segments + 1)
            << webtest::ReadText(peer_->Get("ranges_log"));
        EXPECT_EQ(answers(logged, "304"), segments * again - 1);
    }
}

// A fragmented MP4 read as byte ranges of one file, replaced on its server by another
// encode (another ETag, its boxes at other offsets) once its first range was read: the
// initialisation section and the fragments come from two versions. The import says the
// resource changed, not that the initialisation section is no readable MP4 header.
TEST_F(ImportHostCacheRanges, AnFmp4WhoseMapAndFragmentsAreOfTwoVersionsIsToldAsTheChange) {
    const std::string served = folder_.MakeFolder("fmp4changes");
    const std::string make =
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
        "SOURCE=size=320x180:rate=25:duration=8 -c:v libx264 -preset ultrafast -g 50 "
        "-keyint_min 50 -sc_threshold 0 -f hls -hls_playlist_type vod -hls_time 2 "
        "-hls_segment_type fmp4 -hls_flags single_file -hls_segment_filename NAME.mp4 NAME.m3u8";
    auto made = [&](const std::string& source, const std::string& name) {
        const std::string command = std::regex_replace(
            std::regex_replace(make, std::regex("SOURCE"), source), std::regex("NAME"), name);
        hlstest::Shell("cd '" + served + "' && " + command);
    };
    made("testsrc2", "video");
    made("smptebars", "later");
    std::filesystem::rename(served + "/later.mp4", served + "/video.mp4.later");
    kelix_test::WriteFile(served + "/video.mp4.headers", "ETag: \"v1\"\n");
    kelix_test::WriteFile(served + "/video.mp4.later.headers", "ETag: \"v2\"\n");
    kelix_test::WriteFile(served + "/fmp4.m3u8",
                          std::regex_replace(hlstest::FileText(served + "/video.m3u8"),
                                             std::regex("video[.]mp4"), "/changes/video.mp4"));
    kelix_test::WriteFile(served + "/master_fmp4.m3u8",
                          "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=500000,"
                          "RESOLUTION=320x180,FRAME-RATE=25.000\nfmp4.m3u8\n");
    webtest::HostileServer hostile(folder_.Join("fmp4hostile.log"), served);
    ASSERT_TRUE(hostile) << hostile.Error();
    int status = 0;
    const std::string out = Host("open '" + hostile.Url("/versioned/master_fmp4.m3u8") +
                                     "' --frames " + std::to_string(kFrames),
                                 &status);
    EXPECT_NE(out.find("A resource changed on its server during the import"), std::string::npos)
        << out << hostile.Log();
    EXPECT_EQ(out.find("not a readable MP4 header"), std::string::npos) << out;
}

}  // namespace
