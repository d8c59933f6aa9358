// The import host program against presentations served by nginx on 127.0.0.1 whose
// first segments come but cannot be read, or do not come: each open fails (non-zero
// exit, no info line) with an event whose text names the cause, and none hangs. A
// silent server is played by hostile_http.py, which accepts and never answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hostile_server.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::ErrorEvent;
using importhosttest::ImportHostHls;

std::string RandomBytes(size_t n) {
    std::mt19937 generator(51);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The first match of `pattern`'s group 1 in a text.
std::string FirstMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

class ImportHostSegmentCauses : public ImportHostHls {
protected:
    // A served copy of a shared presentation, with its video playlist's text.
    std::string Copy(const std::string& presentation, const std::string& as) {
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::copy(hlstest::HlsMedia::Get().Folder(presentation), dir, fs::copy_options::recursive);
        return dir;
    }
    static std::string FirstSegment(const std::string& dir) {
        return FirstMatch(hlstest::FileText(dir + "/stream_0.m3u8"), "\n([^#\n][^\n]*)");
    }
};

TEST_F(ImportHostSegmentCauses, EachOpenFailsWithItsCause) {
    webtest::HostileServer silent(folder_.Join("hostile.log"));
    ASSERT_TRUE(silent) << silent.Error();

    // Random bytes where the first picture segment's transport stream should be.
    const std::string random_ts = Copy("ts", "random_ts");
    ASSERT_FALSE(FirstSegment(random_ts).empty());
    kelix_test::WriteFile(random_ts + "/" + FirstSegment(random_ts), RandomBytes(200000));
    // Fragmented MP4 with a broken initialisation section, and with a broken first
    // media segment.
    const std::string bad_init = Copy("fmp4", "bad_init");
    const std::string init =
        FirstMatch(hlstest::FileText(bad_init + "/stream_0.m3u8"), "#EXT-X-MAP:URI=\"([^\"]+)\"");
    ASSERT_FALSE(init.empty());
    kelix_test::WriteFile(bad_init + "/" + init, RandomBytes(4000));
    const std::string bad_media = Copy("fmp4", "bad_media");
    ASSERT_FALSE(FirstSegment(bad_media).empty());
    kelix_test::WriteFile(bad_media + "/" + FirstSegment(bad_media), RandomBytes(200000));
    // A server that takes the first segment's request and never answers.
    const std::string mute = Copy("ts", "mute");
    const std::string playlist = mute + "/stream_0.m3u8";
    const std::string text = hlstest::FileText(playlist);
    kelix_test::WriteFile(playlist, std::regex_replace(text, std::regex(FirstSegment(mute)),
                                                       silent.Url("/silent0.ts"),
                                                       std::regex_constants::format_first_only));
    // A byte range past the end of the one file the segments lie in: the server answers
    // 416.
    const std::string past = Copy("single", "past_end");
    const std::string ranged = past + "/stream_0.m3u8";
    kelix_test::WriteFile(ranged, std::regex_replace(hlstest::FileText(ranged),
                                                     std::regex("#EXT-X-BYTERANGE:([0-9]+)@0\n"),
                                                     "#EXT-X-BYTERANGE:$1@900000000\n",
                                                     std::regex_constants::format_first_only));
    ASSERT_NE(hlstest::FileText(ranged).find("@900000000"), std::string::npos);

    const struct {
        std::string path, text, options;
    } cases[] = {
        {"random_ts/master.m3u8", "A segment is not an MPEG transport stream (no sync bytes)", ""},
        {"bad_init/master.m3u8",
         "The initialisation section (EXT-X-MAP) is not a readable MP4 header", ""},
        {"bad_media/master.m3u8",
         "A media segment is not a readable fragmented MP4 (no moof box, or samples that lie "
         "outside it)",
         ""},
        // The download time-out made short for the test.
        {"mute/master.m3u8",
         "The server did not answer within the download time-out (HTTP/LowSpeedSeconds)",
         "--set HTTP/LowSpeedSeconds=3 "},
        {"past_end/master.m3u8",
         "A byte range of the playlist lies past the end of its resource (HTTP 416)", ""},
        // The playlist's own server never answers: each of the open's downloads waits the
        // time-out (the README's count of them is checked below).
        {silent.Url("/silent.m3u8"), "Curl operation timed out", "--set HTTP/LowSpeedSeconds=2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int status = 0;
        const std::string url = c.path.rfind("http", 0) == 0 ? c.path : Url(c.path);
        const std::string out = Host(c.options + "open '" + url + "'", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
        EXPECT_NE(out.find(ErrorEvent(c.text)), std::string::npos) << out;
    }
    EXPECT_NE(silent.Log().find("/silent0.ts"), std::string::npos) << silent.Log();
    // The preload archive, then the playlist, for the picture and again for the sound.
    const std::string log = silent.Log();
    auto count = [&log](const std::string& target) {
        std::size_t n = 0;
        for (std::size_t at = log.find(target + "\t"); at != std::string::npos;
             at = log.find(target + "\t", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("/silent_preload.zip"), 2u) << log;
    EXPECT_EQ(count("/silent.m3u8"), 2u) << log;
}

}  // namespace
