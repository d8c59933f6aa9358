// Segments whose URLs differ only in the case of their names are two segments: a
// presentation whose first segment is "n00.ts" and third "N00.ts" imports with every
// picture equal to ffmpeg's decode of the same URL, through the disk cache (no cache
// server running) and through the cache server, on the first run and on the run the
// cache server serves.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using importhosttest::ImportHostHls;

constexpr int kFrames = 150;
constexpr std::size_t kPictureBytes = 320 * 180 * 4;

// 6 s of 320x180p25 in three 2 s segments named n00.ts, n01.ts and N00.ts, each read as
// one byte range (so the disk cache keeps them too), the first and the third padded with
// null packets to one length (so a cache that took one for the other would serve it).
void MakeCasePresentation(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset ultrafast "
                   "-g 50 -keyint_min 50 -sc_threshold 0 -f hls -hls_playlist_type vod "
                   "-hls_time 2 -hls_segment_filename 'part%d.ts' stream.m3u8");
    const std::string script =
        "import os\n"
        "names = {'part0.ts': 'n00.ts', 'part1.ts': 'n01.ts', 'part2.ts': 'N00.ts'}\n"
        "null = b'\\x47\\x1f\\xff\\x10' + b'\\xff' * 184\n"
        "size = max(os.path.getsize(p) for p in ('part0.ts', 'part2.ts'))\n"
        "for old, new in names.items():\n"
        "    data = open(old, 'rb').read()\n"
        "    if new != 'n01.ts': data += null * ((size - len(data)) // 188)\n"
        "    open(new, 'wb').write(data)\n"
        "    os.remove(old)\n"
        "out = []\n"
        "for line in open('stream.m3u8').read().splitlines():\n"
        "    if line == '#EXT-X-VERSION:3': line = '#EXT-X-VERSION:4'\n"
        "    if line in names:\n"
        "        out.append('#EXT-X-BYTERANGE:%d@0' % os.path.getsize(names[line]))\n"
        "        line = names[line]\n"
        "    out.append(line)\n"
        "open('video.m3u8', 'w').write('\\n'.join(out) + '\\n')\n"
        "os.remove('stream.m3u8')\n"
        "open('master.m3u8', 'w').write('#EXTM3U\\n#EXT-X-VERSION:4\\n#EXT-X-STREAM-INF:"
        "BANDWIDTH=500000,RESOLUTION=320x180,FRAME-RATE=25.000\\nvideo.m3u8\\n')\n";
    hlstest::Shell("cd '" + dir + "' && python3 -c " + kelix_test::Quote(script));
}

class ImportHostCaseKeys : public ImportHostHls {
protected:
    void SetUp() override {
        ImportHostHls::SetUp();
        if (HasFatalFailure()) return;
        const std::string dir = peer_->Get("root") + "/case";
        std::filesystem::create_directories(dir);
        MakeCasePresentation(dir);
        expected_ = Ffmpeg("-i '" + Url("case/video.m3u8") +
                           "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected_.size(), kFrames * kPictureBytes);
    }
    // Imports every picture and holds them against ffmpeg's.
    void ImportMatchesFfmpeg(const std::string& name) {
        const std::string video = folder_.Join(name + ".bgra");
        int status = 1;
        const std::string out = Host("open '" + Url("case/master.m3u8") + "' --frames " +
                                         std::to_string(kFrames) + " --dump-video " + video,
                                     &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected_,
                                                importhosttest::FirstFrames(kFrames),
                                                kPictureBytes));
    }
    // Requests nginx has logged for a segment so far.
    // Requests nginx logged for the segment; with `status`, those it answered so.
    int Requests(const std::string& name, int status = 0) const {
        const std::string log = kelix_test::ReadFile(peer_->Get("access_log"));
        const std::string needle =
            "/case/" + name +
            (status == 0 ? " HTTP" : " HTTP/1.1\" " + std::to_string(status) + " ");
        int n = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    }

    std::string expected_;
};

TEST_F(ImportHostCaseKeys, WithTheDiskCacheEverySegmentIsItsOwn) {
    ImportMatchesFfmpeg("disk");
    EXPECT_GE(Requests("N00.ts"), 1);
    EXPECT_GE(Requests("n00.ts"), 1);
}

TEST_F(ImportHostCaseKeys, WithTheCacheServerEverySegmentIsItsOwnAlsoWhenServedFromIt) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();  // importhost finds the cache server's configuration through the same profile
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    ImportMatchesFfmpeg("first");
    const int requested = Requests("N00.ts");
    EXPECT_GE(requested, 1);
    // The second run comes from the cache server: each segment is only asked about again,
    // and nginx answers 304.
    EXPECT_EQ(Requests("N00.ts", 304), 0);
    ImportMatchesFfmpeg("second");
    EXPECT_GE(Requests("N00.ts", 304), 1);
    EXPECT_EQ(Requests("N00.ts") - Requests("N00.ts", 304), requested);
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

// The byte sizes of the caches a stopped cache server's "Cache.map" lists, by key.
std::map<std::string, std::uint64_t> ListedCaches(const std::filesystem::path& map) {
    const std::string bytes = kelix_test::ReadFile(map.string());
    const auto u64 = [&bytes](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
        return v;
    };
    std::map<std::string, std::uint64_t> out;
    std::size_t at = 32;
    for (std::uint64_t n = u64(8); n > 0; --n) {
        const std::uint64_t size = u64(at + 8), key_length = u64(at + 24);
        out[bytes.substr(at + 32, key_length - 1)] = size;
        at += 32 + key_length;
    }
    return out;
}

// Opening a presentation asks the cache server for playlists and segments it does not
// hold: those misses leave no cache behind, and every cache left holds bytes.
TEST_F(ImportHostCaseKeys, OpeningThroughTheCacheServerLeavesNoEmptyCaches) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    for (int run = 0; run < 2; ++run) {
        int status = 1;
        const std::string out = Host("open '" + Url("case/master.m3u8") + "' --frames 10", &status);
        ASSERT_EQ(status, 0) << out;
    }
    client.Close();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0) << server.Err();
    const auto caches = ListedCaches(tree.CacheFolder() / "Cache.map");
    EXPECT_FALSE(caches.empty());
    for (const auto& [key, size] : caches) EXPECT_GT(size, 0u) << key;
    // Each listed cache has its three files, and no folder holds others.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.CacheFolder()))
        if (entry.path().filename().string().rfind("SC_", 0) == 0 && entry.is_regular_file() &&
            entry.path().extension() != ".new")
            ++files;
    EXPECT_EQ(files, 3 * caches.size());
}

}  // namespace
