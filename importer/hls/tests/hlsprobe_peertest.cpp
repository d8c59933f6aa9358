// The hlsprobe tool against nginx: --list names every rendition, --segments follows the
// playlist text (byte ranges, the EXT-X-MAP), and --fetch writes what curl fetches.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "importer/hls/tests/bounds_playlists.h"
#include "importer/hls/tests/served_hls.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/peers/peer_process.h"
#include "testing/support/picture_file.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class HlsProbe : public hlstest::ServedHls {
protected:
    static std::string Probe(const std::string& args) {
        return hlstest::Shell(std::string(HLSPROBE_PROGRAM) + " " + args + " 2>/dev/null");
    }
};

TEST_F(HlsProbe, ListNamesEveryRendition) {
    Serve("ts");
    const std::string out = Probe("'" + Url("ts/master.m3u8") + "' --list");
    EXPECT_NE(out.find("variant 0 bandwidth=140800 resolution=640x360 frame-rate=25.000 "
                       "codecs=avc1.42c01e,mp4a.40.2 audio=group_aud"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Vn0 video " + Url("ts/stream_0.m3u8")), std::string::npos) << out;
    EXPECT_NE(out.find("Mn00 video \"Alpha\" uri=" + Url("ts/matte.m3u8")), std::string::npos);
    EXPECT_NE(out.find("An00 audio \"audio_1\" default uri=" + Url("ts/stream_1.m3u8")),
              std::string::npos);
    EXPECT_NE(out.find("An01 audio \"audio_2\" uri=" + Url("ts/stream_2.m3u8")), std::string::npos);
}

TEST_F(HlsProbe, SegmentsFollowThePlaylistAndFetchEqualsCurl) {
    for (const std::string presentation : {"single", "fmp4"}) {
        const std::string dir = Serve(presentation);
        for (const std::string name : {"Vn0", "An01"}) {
            const std::string playlist = name == "Vn0" ? "stream_0.m3u8" : "stream_2.m3u8";
            const std::string text = hlstest::FileText(dir + "/" + playlist);
            // The playlist's own segment lines: "offset length uri".
            std::vector<std::string> expected;
            std::string range = "0 0";
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                std::smatch m;
                if (std::regex_match(line, m, std::regex("#EXT-X-BYTERANGE:(\\d+)@(\\d+)"))) {
                    range = m[2].str() + " " + m[1].str();
                } else if (!line.empty() && line[0] != '#') {
                    expected.push_back(range + " " + Url(presentation + "/" + line));
                    range = "0 0";
                }
            }
            const std::string url = Url(presentation + "/master.m3u8");
            const std::string out = Probe("'" + url + "' --rendition " + name + " --segments");
            std::vector<std::string> got;
            std::istringstream probe(out);
            for (std::string line; std::getline(probe, line);) {
                std::smatch m;
                if (std::regex_match(line, m, std::regex("segment \\S+ \\S+ (.*)"))) {
                    got.push_back(m[1]);
                }
            }
            EXPECT_EQ(got, expected) << presentation << " " << name << "\n" << out;
            if (presentation == "fmp4") {
                const std::string init = name == "Vn0" ? "init_0.mp4" : "init_2.mp4";
                EXPECT_NE(out.find("init 0 0 " + Url("fmp4/" + init)), std::string::npos) << out;
            }
            // Every fetched segment equals curl's fetch of the same URL and range.
            const std::string into = peer_->Dir() + "/fetch_" + presentation + name;
            Probe("'" + url + "' --rendition " + name + " --fetch '" + into + "'");
            for (std::size_t i = 0; i < expected.size(); ++i) {
                std::istringstream fields(expected[i]);
                unsigned long long offset = 0, length = 0;
                std::string uri;
                fields >> offset >> length >> uri;
                const std::string curl = "curl -s " +
                                         (length ? "-r " + std::to_string(offset) + "-" +
                                                       std::to_string(offset + length - 1) + " "
                                                 : std::string()) +
                                         "'" + uri + "'";
                char file[32];
                std::snprintf(file, sizeof file, "/seg_%05zu", i);
                EXPECT_EQ(hlstest::FileText(into + file), hlstest::Shell(curl))
                    << presentation << " " << name << " " << i;
            }
            EXPECT_FALSE(
                fs::exists(into + "/seg_" + std::to_string(100000 + expected.size()).substr(1)));
        }
    }
}

// Local files that never end: a file:// playlist or segment that is a FIFO is refused at
// once (a FIFO's open waits for a writer, for ever when there is none); a failed segment
// is reported and the samples go on after it. Each run is ended by `timeout` if it hangs.
TEST(HlsProbeLocalFiles, AFifoIsRefusedAndReadingGoesOn) {
    kelix_test::TempFolder folder("hlsprobe_fifo");
    const std::string dir = folder.Join("ts");
    fs::copy(hlstest::HlsMedia::Get().Folder("ts"), dir, fs::copy_options::recursive);
    const std::string fifo = folder.Join("playlist.m3u8");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(fs::remove(dir + "/stream_01.ts"));
    ASSERT_EQ(mkfifo((dir + "/stream_01.ts").c_str(), 0600), 0);
    auto run = [](const std::string& args, int* status) {
        return kelix_test::CommandOutput(
            "timeout 60 " + std::string(HLSPROBE_PROGRAM) + " " + args + " 2>&1", status);
    };
    int status = -1;
    std::string out = run("'file://" + fifo + "' --list", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("file://" + fifo + ": 0xB2E80025"), std::string::npos) << out;
    // The second segment (2 s to 4 s) is the FIFO: 200 of the 250 pictures come.
    out = run("'file://" + dir + "/master.m3u8' --rendition Vn0 --samples", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("error 0xB2E80025 Video Stream 0. Segment PTS: 2.000000"), std::string::npos)
        << out;
    size_t samples = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) samples += line.rfind("sample ", 0) == 0;
    EXPECT_EQ(samples, 200u) << out;
    EXPECT_NE(out.find("\nend\n"), std::string::npos) << out;
}

// hlsprobe given what it cannot read or a command line it cannot take: a missing playlist,
// an empty one, a picture, a folder, a misspelled option, a rendition the presentation does
// not have, a --fetch folder that is a file.
// Each ends at once with a non-zero status and a text naming the cause (the code's text, and
// for a local file why it is not one).
TEST(HlsProbeLocalFiles, EachMistakeIsNamed) {
    kelix_test::TempFolder folder("hlsprobe_mistakes");
    const std::string missing = folder.Join("missing.m3u8");
    const std::string empty = folder.Join("empty.m3u8");
    ASSERT_TRUE(kelix_test::WriteFile(empty, ""));
    const std::string picture = folder.Join("picture.m3u8");
    ASSERT_TRUE(kelix_test::MakePicture(picture));
    const std::string master = "'file://" + hlstest::HlsMedia::Get().Folder("ts") + "/master.m3u8'";
    const std::string notAPlaylist =
        "0xB2E70031 Not an HLS playlist (it does not begin with #EXTM3U)";
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"file://" + missing + " --list", 1,
         "hlsprobe: file://" + missing + ": 0xB2E80025 Curl couldn't read file (cannot open " +
             missing + ": No such file or directory)"},
        {"file://" + empty + " --list", 1, "hlsprobe: file://" + empty + ": " + notAPlaylist},
        {"file://" + picture + " --list", 1, "hlsprobe: file://" + picture + ": " + notAPlaylist},
        {"file://" + folder.Path() + " --list", 1,
         "0xB2E80025 Curl couldn't read file (" + folder.Path() + " is not a regular file)"},
        {master + " --lsit", 2, "hlsprobe: unknown option '--lsit'"},
        {master + " --rendition", 2, "hlsprobe: option '--rendition' needs a value"},
        {master + " --rendition Vn7 --segments", 1,
         "hlsprobe: --rendition Vn7: no rendition of this name in the presentation; it has "
         "Vn0, Mn00, An00, An01 (--list shows them)"},
        {master + " --rendition Vn0 --fetch " + empty, 1,
         "hlsprobe: --fetch " + empty + ": cannot make the folder: Not a directory"},
        {"--help", 0, "usage: hlsprobe URL --list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = -1;
        const std::string out = kelix_test::CommandOutput(
            "timeout 60 " + std::string(HLSPROBE_PROGRAM) + " " + c.arguments + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

// Playlists that would take gigabytes (a long variable value named in every URI, or a
// hundred thousand segments) are refused with the bound's code under a 1 GiB address-space
// limit, instead of running out of memory.
TEST_F(HlsProbe, PlaylistsPastTheBoundsAreRefusedWithinALimitedAddressSpace) {
    kelix_test::TempFolder folder("hlsprobe_bounds");
    hlstest::WriteBoundsPlaylists(folder.Path());
    const struct {
        const char* file;
        const char* code;
    } cases[] = {{"named.m3u8", "0xB2E70067"}, {"many.m3u8", "0xB2E70068"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int status = 0;
        const std::string out = kelix_test::CommandOutput(
            "ulimit -v 1048576; timeout 120 " + std::string(HLSPROBE_PROGRAM) + " 'file://" +
                folder.Join(c.file) + "' --list 2>&1",
            &status);
        EXPECT_NE(out.find(c.code), std::string::npos) << out;
        EXPECT_EQ(out.find("bad_alloc"), std::string::npos) << out;
        EXPECT_EQ(status, 1) << out;
    }
}

}  // namespace
