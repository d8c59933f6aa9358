// The import host program against segments that come short or wrong, served by nginx
// on 127.0.0.1 (and hostile_http.py for a server that answers another byte range):
// a segment cut short is a failed segment, never a damaged picture; reading goes on
// after a segment that cannot be read; the host's message says what failed and the
// time that passed. A settings file of the cache server nested far too deep does not
// end the import.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hostile_server.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::Ffmpeg;

// 6 s of 320x180 pictures at 25/s (150), 2 s segments, no sound; one file with byte
// ranges when asked.
void MakePresentation(const std::string& dir, bool fmp4, bool single) {
    fs::create_directories(dir);
    Ffmpeg(
        "-f lavfi -i testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset "
        "ultrafast -g 50 -an -f hls -hls_playlist_type vod -hls_time 2 " +
        std::string(fmp4 ? "-hls_segment_type fmp4 " : "") +
        (single ? "-hls_flags single_file " : "") + "-y " + dir + "/v.m3u8");
}

// The playlist with every media segment given as the byte range of its whole file, as a
// writer of ranges would list it: "#EXT-X-BYTERANGE:SIZE@0" before each file's name.
void ListWholeFilesAsRanges(const std::string& dir) {
    const std::string playlist = dir + "/v.m3u8";
    std::string text = hlstest::FileText(playlist), out;
    static const std::regex kUri("^[^#\n][^\n]*$");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (std::regex_match(line, kUri))
            out += "#EXT-X-BYTERANGE:" + std::to_string(fs::file_size(dir + "/" + line)) + "@0\n";
        out += line + "\n";
        at = end + 1;
    }
    kelix_test::WriteFile(playlist, out);
}

// The file name of the playlist's media segment `index` (from 0).
std::string Segment(const std::string& playlist, size_t index) {
    const std::string text = hlstest::FileText(playlist);
    static const std::regex kUri("\n([^#\n][^\n]*)");
    size_t n = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kUri);
         it != std::sregex_iterator(); ++it, ++n)
        if (n == index) return (*it)[1].str();
    return {};
}

std::string Frames(int from, int to) {
    std::string list;
    for (int f = from; f < to; ++f) list += (list.empty() ? "" : ",") + std::to_string(f);
    return list;
}

struct Format {
    const char* name;
    bool fmp4;
};

void PrintTo(const Format& f, std::ostream* out) {
    *out << f.name;
}

class ImportHostShortSegments : public importhosttest::ImportHostHls,
                                public ::testing::WithParamInterface<Format> {
protected:
    std::string Pictures(const std::string& url) {
        return Ffmpeg("-i '" + url + "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    }
    static constexpr size_t kBytes = 320 * 180 * 4;
};

// Segments listed as byte ranges, the second one's file cut to half its length after
// the playlist was written: nginx answers its range with the bytes up to the cut (206, a
// Content-Range that ends early). The segment is lost, never delivered as a damaged
// picture: the pictures before and after it are ffmpeg's, its first one is refused, and
// the host says what failed and how long it asked.
TEST_P(ImportHostShortSegments, ARangeCutShortIsAFailedSegment) {
    const Format& f = GetParam();
    const std::string root = peer_->Get("root");
    MakePresentation(root + "/whole", f.fmp4, false);
    fs::copy(root + "/whole", root + "/cut", fs::copy_options::recursive);
    ListWholeFilesAsRanges(root + "/cut");
    const std::string second = root + "/cut/" + Segment(root + "/whole/v.m3u8", 1);
    fs::resize_file(second, fs::file_size(second) / 2);

    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    std::string out = Host("open '" + Url("cut/v.m3u8") + "' --seek " + Frames(0, 50) + "," +
                               Frames(100, 150) + " --dump-video " + video,
                           &status);
    ASSERT_EQ(status, 0) << out;
    const std::string said =
        "The server answered a byte range other than the one asked for (its Content-Range "
        "differs from the playlist's EXT-X-BYTERANGE)";
    EXPECT_NE(out.find(said), std::string::npos) << out;
    std::vector<int> order = importhosttest::FirstFrames(50);
    for (int i = 100; i < 150; ++i) order.push_back(i);
    const std::string expected = Pictures(Url("whole/v.m3u8"));
    ASSERT_EQ(expected.size(), 150 * kBytes);
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, order, kBytes));

    // The first picture of the cut segment is one that cannot be had.
    out = Host("open '" + Url("cut/v.m3u8") + "' --seek 49,50", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("importhost: frame 50 was still not ready after 30 requests in "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("; the importer reported: " + said + " Video Stream 0. Segment PTS: 2."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("after 60 s"), std::string::npos) << out;
}

// Separate files, the second one cut to half its length: it is reported and reading
// goes on with the third, whose pictures are ffmpeg's.
TEST_P(ImportHostShortSegments, ReadingGoesOnAfterASegmentCutShort) {
    const Format& f = GetParam();
    const std::string root = peer_->Get("root");
    MakePresentation(root + "/whole", f.fmp4, false);
    fs::copy(root + "/whole", root + "/half", fs::copy_options::recursive);
    const std::string second = root + "/half/" + Segment(root + "/half/v.m3u8", 1);
    fs::resize_file(second, fs::file_size(second) / 2);

    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    const std::string out = Host("open '" + Url("half/v.m3u8") + "' --seek " + Frames(0, 50) + "," +
                                     Frames(100, 150) + " --dump-video " + video,
                                 &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<int> order = importhosttest::FirstFrames(50);
    for (int i = 100; i < 150; ++i) order.push_back(i);
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video),
                                            Pictures(Url("whole/v.m3u8")), order, kBytes));
}

const Format kFormats[] = {{"ts", false}, {"fmp4", true}};

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostShortSegments, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that answers a range with other bytes than those asked (moved 188 bytes
// on, with a Content-Range that says so): the open is refused with a text that names
// the cause, not with what the wrong bytes happen to look like.
TEST_F(ImportHostShortSegments, ARangeAnsweredWithOtherBytesIsRefused) {
    MakePresentation(folder_.Join("served"), false, true);
    webtest::HostileServer shifted(folder_.Join("hostile.log"), folder_.Join("served"));
    ASSERT_TRUE(shifted) << shifted.Error();
    const std::string playlist = folder_.Join("served/v.m3u8");
    kelix_test::WriteFile(playlist,
                          std::regex_replace(hlstest::FileText(playlist), std::regex("\nv\\.ts"),
                                             "\n" + shifted.Url("/shifted/v.ts")));
    fs::create_directories(peer_->Get("root") + "/shifted");
    fs::copy_file(playlist, peer_->Get("root") + "/shifted/v.m3u8");
    int status = 0;
    const std::string out = Host("open '" + Url("shifted/v.m3u8") + "'", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("info "), std::string::npos) << out;
    EXPECT_NE(out.find(importhosttest::ErrorEvent(
                  "The server answered a byte range other than the one asked for (its "
                  "Content-Range differs from the playlist's EXT-X-BYTERANGE)")),
              std::string::npos)
        << out;
    EXPECT_NE(shifted.Log().find("/shifted/v.ts"), std::string::npos) << shifted.Log();
}

// The importer reads the cache server's settings at each open: a file of 200,000 open
// elements is not used, and the clip opens.
TEST_F(ImportHostShortSegments, ACacheSettingsFileNestedTooDeepDoesNotEndTheImport) {
    const std::string settings = folder_.Join(".local/share/ZEL/VOMB");
    fs::create_directories(settings);
    {
        std::ofstream deep(settings + "/stashd.xml");
        deep << "<Configuration>\n";
        for (int i = 0; i < 200000; ++i) deep << "<Cache>";
    }
    MakePresentation(peer_->Get("root") + "/deep", false, false);
    int status = 1;
    const std::string out = Host("open '" + Url("deep/v.m3u8") + "' --frames 2", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=180 rate=25/1 frames=150"), std::string::npos) << out;
}

}  // namespace
