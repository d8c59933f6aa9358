// The running program keeps its disk: streams stored past the high-water mark through
// the socket are flushed, unplugged and then dropped oldest first by the housekeeping
// timer, until the cache folder is back under the mark. The timer's periods are fixed
// (heartbeat 10 s, purge 30 s), so this takes about 35 seconds.
#include <gtest/gtest.h>

#include <ctime>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

constexpr std::size_t kRange = 1u << 20;
constexpr int kOld = 60;
constexpr int kNew = 60;
constexpr std::uint64_t kHighWaterMB = 100;

std::string OldKey(int i) {
    // Old streams sort after the new ones by key: only their age can put them first.
    return "http://host/z-old/" + std::to_string(i) + ".ts";
}
std::string NewKey(int i) {
    return "http://host/a-new/" + std::to_string(i) + ".ts";
}

// Bytes of every data file under the cache folder.
std::uint64_t DataBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".dat") total += it->file_size(ec);
    }
    return total;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ServerPurge, StoresPastTheHighWaterMarkDropTheOldestCachesUntilTheFolderIsUnderIt) {
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 4, [](KRVD::MediaCacheConfiguration& c) {
        c.SetHighWaterMB(kHighWaterMB);
        c.SetLowWaterMB(kHighWaterMB);
        c.SetStreamFlushDelaySeconds(1);
    });
    Program server({"-v", "5"}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();

    for (int i = 0; i < kOld; ++i) {
        auto r = client.Store(OldKey(i), 0, Pattern(kRange, static_cast<std::uint32_t>(i)));
        ASSERT_TRUE(r && r->header.code == KRVD::kROk) << i;
    }
    // The new streams are used at a later second than the old ones.
    const std::time_t old_done = std::time(nullptr);
    while (std::time(nullptr) <= old_done + 1) std::this_thread::sleep_for(50ms);
    for (int i = 0; i < kNew; ++i) {
        auto r = client.Store(NewKey(i), 0, Pattern(kRange, static_cast<std::uint32_t>(1000 + i)));
        ASSERT_TRUE(r && r->header.code == KRVD::kROk) << i;
    }
    const fs::path log_file = tree.LogFolder() / "ServerLog0.txt";
    const std::string purged = "Cache Purge resulted in a total storage of";
    const auto end = std::chrono::steady_clock::now() + 150s;
    std::string log;
    while (std::chrono::steady_clock::now() < end && server.Running()) {
        log = ReadText(log_file);
        if (log.find(purged) != std::string::npos) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_NE(log.find(purged), std::string::npos) << "no purge within 150 s:\n" << log;
    const std::uint64_t high_water = kHighWaterMB << 20;
    EXPECT_LE(DataBytes(tree.CacheFolder()), high_water);
    const std::size_t dropped = Count(log, "Dropping cache ");
    EXPECT_EQ(dropped, static_cast<std::size_t>(kOld + kNew) - (high_water / kRange));

    // The oldest went: every new stream is still served, and only old ones are gone.
    for (int i = 0; i < kNew; ++i) {
        auto r = client.Fetch(NewKey(i), 0, kRange);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header.code, KRVD::kROk) << NewKey(i);
    }
    std::size_t old_gone = 0;
    for (int i = 0; i < kOld; ++i) {
        auto r = client.Fetch(OldKey(i), 0, kRange);
        ASSERT_TRUE(r);
        if (r->header.code != KRVD::kROk) ++old_gone;
    }
    EXPECT_EQ(old_gone, dropped);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0) << server.Err();
}

}  // namespace
