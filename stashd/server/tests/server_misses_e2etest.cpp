// Fetches of streams the server does not hold are misses and nothing more: thousands of
// them leave no file, no directory entry and no growth of "Cache.map", and the server
// still stops at once.
#include <gtest/gtest.h>

#include <chrono>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

constexpr int kMisses = 5000;

// Every file under the folder, by path relative to it.
std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().parent_path().filename() == "Logging" || it->path().filename() == "Logging")
            continue;
        out.push_back(fs::relative(it->path(), folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ServerMisses, ManyMissesLeaveNoFilesAndNoDirectoryEntries) {
    Tree tree;
    tree.WriteUserConfiguration(80, 0);
    const std::string kept = "http://host/kept.ts";
    const auto bytes = Pattern(4096, 7);
    std::vector<std::string> before;
    std::uintmax_t map_before = 0;
    {
        // One stored stream, saved in the directory file by a first run.
        Program server({}, tree.Environment(), tree.root());
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
        auto r = client.Store(kept, 0, bytes);
        ASSERT_TRUE(r && r->header.code == KRVD::kROk);
        client.Close();
        server.Signal(SIGTERM);
        ASSERT_EQ(server.Wait(30s), 0) << server.Err();
        before = Files(tree.CacheFolder());
        map_before = fs::file_size(tree.CacheFolder() / "Cache.map");
    }
    Program server({}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    const auto limit = std::chrono::steady_clock::now() + 120s;
    for (int i = 0; i < kMisses && std::chrono::steady_clock::now() < limit; ++i) {
        // Bounded and unbounded fetches, of new streams and of bytes the kept one lacks.
        const bool other = i % 10 == 0;
        auto r = client.Fetch(other ? kept : "http://host/miss/" + std::to_string(i) + ".ts",
                              other ? 1 << 20 : 0, i % 2 ? 188 : 0);
        ASSERT_TRUE(r) << i;
        ASSERT_EQ(r->header.code, KRVD::kRError) << i;
        ASSERT_EQ(r->header.error, KrvdWord(1)) << i;  // not cached
    }
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the misses took over 120 s";
    // The stream the server holds is still served.
    auto hit = client.Fetch(kept, 0, bytes.size());
    ASSERT_TRUE(hit && hit->header.code == KRVD::kROk);
    EXPECT_EQ(hit->payload, bytes);
    client.Close();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0) << server.Err();
    EXPECT_EQ(Files(tree.CacheFolder()), before);
    EXPECT_EQ(fs::file_size(tree.CacheFolder() / "Cache.map"), map_before);
}

}  // namespace
