// Two resources whose URLs differ only in the case of their path or query are two
// resources to every cache and to the registry of download managers: each is fetched
// from nginx once and served back with its own bytes, from the disk cache, from the cache
// server and from the cache server again in a later process (after one revalidation that
// nginx answers 304); each playlist has a manager of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/peers/peer_process.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;
using namespace std::chrono_literals;

// Paths under the web root, each with bytes of its own; "sig" names one file that nginx
// serves whatever the query, so the two signed URLs are told apart by their query alone.
const char* const kPaths[] = {"Media/n00.ts", "Media/N00.ts", "Media/sig.ts?sig=AbC",
                              "Media/sig.ts?sig=aBc"};

class CaseKeys : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        const std::string media = peer_->Get("root") + "/Media";
        fs::create_directories(media);
        WriteFile(media + "/n00.ts", RandomBytes(60000, 1));
        WriteFile(media + "/N00.ts", RandomBytes(60000, 2));
        WriteFile(media + "/sig.ts", RandomBytes(60000, 3));
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }
    std::vector<std::uint8_t> Served(const std::string& path, std::uint64_t offset,
                                     std::uint64_t length) const {
        const std::string file = peer_->Get("root") + "/" + path.substr(0, path.find('?'));
        const std::string text = ReadText(file);
        return std::vector<std::uint8_t>(text.begin() + offset, text.begin() + offset + length);
    }
    // Requests nginx has logged for the path (query included), once `least` have come.
    int Gets(const std::string& path, int least) const {
        const std::string line = "/" + path + " \"bytes=";
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    }
    // Of those, the ones nginx answered with `status`.
    int Answered(const std::string& path, int status, int least) const {
        const std::string line =
            "/" + path + " \"bytes=100-50099\" \"100-50099\" " + std::to_string(status) + " ";
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    }
    // Every path fetched twice as one range; each answer must hold that path's bytes.
    void FetchEachTwice(HLS::CURLDownloader& downloader) {
        Requests requests;
        for (int round = 0; round < 2; ++round) {
            for (const char* path : kPaths) {
                SCOPED_TRACE(std::string(path) + " round " + std::to_string(round));
                auto segment = requests.Fetch(downloader, Url(path), 100, 50000);
                ASSERT_EQ(segment->state, HLS::kSegmentLoaded) << std::hex << segment->error;
                EXPECT_EQ(Bytes(*segment), Served(path, 100, 50000));
            }
        }
    }

    std::unique_ptr<testpeers::Peer> peer_;
};

TEST_F(CaseKeys, TheDiskCacheKeepsEachResourceApart) {
    const std::string root = peer_->Dir() + "/cache root";
    setenv("KELIX_TEST_CASE_CACHE", root.c_str(), 1);
    PropertyBag bag;
    bag.SetString(u"Cache/RootFolder", u"${KELIX_TEST_CASE_CACHE}/Cache");
    bag.SetString(u"Cache/AppFolder", u"Importer");
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    ASSERT_TRUE(downloader.HasDiskCache());
    FetchEachTwice(downloader);
    // Each was asked for once; the second round came from the disk cache.
    for (const char* path : kPaths) EXPECT_EQ(Gets(path, 1), 1) << path;
}

TEST_F(CaseKeys, TheCacheServerKeepsEachResourceApartAlsoInALaterProcess) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    PropertyBag bag;
    bag.SetInt(u"Cache/EnableExternal", 1);
    bag.SetString(u"Cache/Socket", TK::Utf8ToUtf16(tree.Socket().string()).c_str());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        ASSERT_TRUE(downloader.ExternalCacheEnabled());
        FetchEachTwice(downloader);
    }
    // Each brought once, in the first run; the later process asked once whether it was
    // still current (304): everything else came from the cache server.
    for (const char* path : kPaths) {
        EXPECT_EQ(Answered(path, 304, 1), 1) << path;
        EXPECT_EQ(Answered(path, 206, 1), 1) << path;
        EXPECT_EQ(Gets(path, 2), 2) << path;
    }
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

TEST_F(CaseKeys, PlaylistsWhosePathsDifferInCaseHaveAManagerEach) {
    const std::string lower = peer_->Get("root") + "/ts";
    fs::copy(hlstest::HlsMedia::Get().Folder("ts"), lower, fs::copy_options::recursive);
    // "Master.m3u8" names the audio rendition alone: another presentation.
    {
        std::ofstream out(lower + "/Master.m3u8");
        out << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,CODECS=\"mp4a.40.2\"\n"
               "stream_1.m3u8\n";
    }
    PropertyBag bag;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    std::map<std::string, HLS::CountedRef<HLS::DownloadManager_Impl>> managers;
    for (const std::string name : {"master.m3u8", "Master.m3u8"}) {
        HLS::CountedRef<HLS::DownloadManager_Impl> manager;
        ASSERT_EQ(downloader.GetDownloadManager(*HLS::MakeURI(Url("ts/" + name)), manager),
                  HLS::kDownloadSuccess)
            << name;
        managers[name] = manager;
    }
    EXPECT_EQ(downloader.RegistryCount(), 2u);
    ASSERT_NE(managers["master.m3u8"].Get(), managers["Master.m3u8"].Get());
    EXPECT_EQ(managers["Master.m3u8"]->Manifest().variants.size(), 1u);
    EXPECT_EQ(managers["Master.m3u8"]->Manifest().variants[0].uri->Name(), "stream_1.m3u8");
    EXPECT_EQ(managers["master.m3u8"]->Manifest().variants[0].uri->Name(), "stream_0.m3u8");
    managers.clear();
    downloader.Stop();
}

}  // namespace
