// The downloader's caches in use: a segment asked for again comes from the disk cache,
// or from the cache server when the external cache is on; nginx sees one request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "importer/net/property_bag.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/peers/peer_process.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;
using namespace std::chrono_literals;

class WebCache : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        fs::create_directories(peer_->Get("root") + "/Media");
        bytes_ = RandomBytes(200000, 9);
        WriteFile(peer_->Get("root") + "/Media/Seg.ts", bytes_);
    }
    std::string Url() const { return "http://127.0.0.1:" + peer_->Get("port") + "/Media/Seg.ts"; }
    // How often the log shows the line, once it shows it at least `least` times.
    int Gets(const std::string& range, int least = 1) const {
        return Lines("/Media/Seg.ts \"bytes=" + range + "\"", least);
    }
    int Lines(const std::string& line, int least = 1) const {
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    }
    // Fetches the range twice and checks both answers.
    void FetchTwice(HLS::ICURLDownloader& downloader, std::uint64_t offset, std::uint64_t length) {
        Requests requests;
        for (int round = 0; round < 2; ++round) {
            auto segment = requests.Fetch(downloader, Url(), offset, length);
            ASSERT_EQ(segment->state, HLS::kSegmentLoaded) << std::hex << segment->error;
            EXPECT_EQ(Bytes(*segment), std::vector<std::uint8_t>(bytes_.begin() + offset,
                                                                 bytes_.begin() + offset + length));
        }
    }

    std::unique_ptr<testpeers::Peer> peer_;
    std::vector<std::uint8_t> bytes_;
};

TEST_F(WebCache, ASecondFetchOfARangedSegmentComesFromTheDiskCache) {
    const std::string root = peer_->Dir() + "/cache root";
    setenv("KELIX_TEST_WEB_CACHE", root.c_str(), 1);
    PropertyBag bag;
    bag.SetString(u"Cache/RootFolder", u"${KELIX_TEST_WEB_CACHE}/Cache");
    bag.SetString(u"Cache/AppFolder", u"Importer");
    {
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        ASSERT_TRUE(downloader.HasDiskCache());
        FetchTwice(downloader, 5000, 100000);
        EXPECT_EQ(Gets("5000-104999"), 1);
        EXPECT_TRUE(fs::exists(root + "/Cache/Importer00/Cache_1"));
        // A range inside the stored one is served too; an unranged segment is not.
        FetchTwice(downloader, 6000, 1000);
        Requests requests;
        ASSERT_EQ(requests.Fetch(downloader, Url())->state, HLS::kSegmentLoaded);
        ASSERT_EQ(requests.Fetch(downloader, Url())->state, HLS::kSegmentLoaded);
        EXPECT_EQ(Lines("/Media/Seg.ts \"-\" \"-\" 200", 2), 2);
        EXPECT_EQ(Gets("6000-6999", 0), 0);
    }
    EXPECT_TRUE(fs::is_empty(root + "/Cache/Importer00"));
}

TEST_F(WebCache, WithTheCacheServerRunningASecondFetchComesFromIt) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80);
    tree.Enter();
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();

    PropertyBag bag;
    bag.SetInt(u"Cache/EnableExternal", 1);
    bag.SetString(u"Cache/Socket", TK::Utf8ToUtf16(tree.Socket().string()).c_str());
    {
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        ASSERT_TRUE(downloader.ExternalCacheEnabled());
        FetchTwice(downloader, 1000, 50000);
        EXPECT_EQ(Gets("1000-50999"), 1);
    }
    ASSERT_TRUE(client.Send(stashd_test::Client::Request(KRVD::kRCommand, 0, KRVD::CommandHeadSize),
                            "", KRVD::CommandHead(KRVD::CommandQueryCaches)));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->header.code, KRVD::kROk);
    const auto list = KRVD::ReadCacheList(reply->payload.data(), reply->payload.size());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->records.size(), 1u);
    // Stored under the URL as written: its path keeps its case.
    EXPECT_EQ(list->records[0].key, Url());
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);

    // Without a server the external cache stays off and the disk cache (none here) rules.
    HLS::CURLDownloader alone;
    ASSERT_EQ(alone.Start(bag), HLS::kDownloadSuccess);
    EXPECT_FALSE(alone.ExternalCacheEnabled());
}

}  // namespace
