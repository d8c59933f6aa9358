// Whether the downloader uses the cache server is asked at each open: a server started after
// the downloader is used from the next open, one gone is asked once and not waited for, one
// that takes connections and never answers is found silent at the open, and one that stops
// answering during the loads is given up by every worker, each load then coming from its
// own server whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "importer/net/cache_server_use.h"
#include "importer/net/property_bag.h"
#include "importer/net/tests/deaf_listener.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/peers/peer_process.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;
using namespace std::chrono_literals;
using State = HLS::CacheServerUse::State;

class CacheServerUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        fs::create_directories(peer_->Get("root") + "/Media");
        bytes_ = RandomBytes(120000, 5);
        WriteFile(peer_->Get("root") + "/Media/Seg.ts", bytes_);
        tree_.WriteUserConfiguration(80);
        tree_.Enter();
        socket_ = TK::Utf8ToUtf16(tree_.Socket().string());
        bag_.SetInt(u"Cache/EnableExternal", 1);
        bag_.SetString(u"Cache/Socket", socket_.c_str());
    }
    std::string Url(const std::string& name = "Seg.ts") const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/Media/" + name;
    }
    // Loads the segment (a range of its own each call, so that no cache holds it) and
    // checks its bytes.
    void Load(HLS::ICURLDownloader& downloader, std::uint64_t offset) {
        Requests requests;
        auto segment = requests.Fetch(downloader, Url(), offset, 1000);
        ASSERT_EQ(segment->state, HLS::kSegmentLoaded) << std::hex << segment->error;
        EXPECT_EQ(Bytes(*segment), std::vector<std::uint8_t>(bytes_.begin() + offset,
                                                             bytes_.begin() + offset + 1000));
    }
    int Gets(std::uint64_t offset, int least = 1) const {
        const std::string line = "/Media/Seg.ts \"bytes=" + std::to_string(offset) + "-" +
                                 std::to_string(offset + 999) + "\"";
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    }

    std::unique_ptr<testpeers::Peer> peer_;
    std::vector<std::uint8_t> bytes_;
    stashd_test::Tree tree_;
    std::u16string socket_;
    PropertyBag bag_;
};

TEST_F(CacheServerUseTest, AServerStartedLaterIsUsedFromTheNextOpenAndOneGoneIsNotWaitedFor) {
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag_), HLS::kDownloadSuccess);
    EXPECT_FALSE(downloader.ExternalCacheEnabled());
    // The first open takes the start's answer.
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kAbsent);
    Load(downloader, 0);
    Load(downloader, 0);
    EXPECT_EQ(Gets(0, 2), 2);

    auto server = std::make_unique<stashd_test::Program>(std::vector<std::string>{},
                                                         tree_.Environment(), tree_.root());
    {
        stashd_test::Client client;
        ASSERT_TRUE(client.Connect(tree_.Socket())) << server->Err();
    }
    // Not asked until the next open.
    EXPECT_FALSE(downloader.ExternalCacheEnabled());
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kAnswering);
    EXPECT_TRUE(downloader.ExternalCacheEnabled());
    Load(downloader, 5000);
    Load(downloader, 5000);
    EXPECT_EQ(Gets(5000), 1);

    // Gone, its socket file left behind: the next open finds it so, the loads come from
    // their server.
    server->Signal(SIGKILL);
    server->Wait(30s);
    ASSERT_TRUE(fs::exists(tree_.Socket()));
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kAbsent);
    EXPECT_FALSE(downloader.ExternalCacheEnabled());
    Load(downloader, 9000);
    Load(downloader, 9000);
    EXPECT_EQ(Gets(9000, 2), 2);

    // Back again.
    server = std::make_unique<stashd_test::Program>(std::vector<std::string>{},
                                                    tree_.Environment(), tree_.root());
    {
        stashd_test::Client client;
        ASSERT_TRUE(client.Connect(tree_.Socket())) << server->Err();
    }
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kAnswering);
    Load(downloader, 20000);
    Load(downloader, 20000);
    EXPECT_EQ(Gets(20000), 1);
    downloader.Stop();
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(30s), 0);
}

TEST_F(CacheServerUseTest, AServerThatTakesConnectionsAndNeverAnswersIsFoundSilentAtTheOpen) {
    webtest::DeafListener deaf(tree_.Socket().string());
    ASSERT_TRUE(deaf);
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag_), HLS::kDownloadSuccess);
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kSilent);
    EXPECT_FALSE(downloader.ExternalCacheEnabled());
    // The workers do not ask it: each load comes from its server.
    Load(downloader, 0);
    Load(downloader, 0);
    EXPECT_EQ(Gets(0, 2), 2);
    downloader.Stop();
}

TEST_F(CacheServerUseTest, AServerThatStopsAnsweringIsGivenUpByEveryWorker) {
    webtest::PingsOnly server(tree_.Socket().string());
    ASSERT_TRUE(server);
    bag_.SetInt(u"HTTP/WorkerCount", 2);
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag_), HLS::kDownloadSuccess);
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kAnswering);
    ASSERT_TRUE(downloader.ExternalCacheEnabled());
    // The first load's fetch goes unanswered: given up, it comes from its server.
    Load(downloader, 0);
    EXPECT_EQ(Gets(0), 1);
    EXPECT_FALSE(downloader.ExternalCacheEnabled());
    EXPECT_TRUE(downloader.CacheServer().GivenUp());
    const int connections = server.Connections();
    // No worker asks it again, both of them loading at once.
    {
        Requests requests;
        auto a = requests.Queue(downloader, Url(), 3000, 1000);
        auto b = requests.Queue(downloader, Url(), 6000, 1000);
        requests.Wait(*a);
        requests.Wait(*b);
        EXPECT_EQ(a->state, HLS::kSegmentLoaded);
        EXPECT_EQ(b->state, HLS::kSegmentLoaded);
    }
    EXPECT_EQ(server.Connections(), connections);
    EXPECT_EQ(server.Fetches(), 1);
    // The next open finds it answering pings again and the workers try it once more.
    EXPECT_EQ(downloader.CacheServer().Check(socket_), State::kAnswering);
    Load(downloader, 9000);
    EXPECT_EQ(server.Fetches(), 2);
    downloader.Stop();
}

}  // namespace
