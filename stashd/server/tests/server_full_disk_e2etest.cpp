// The running program on a cache disk that fills up: every range it acknowledged
// before the disk was full is still served after a SIGTERM and a restart, although
// no index had been saved before the disk was full.
#include <gtest/gtest.h>

#include "protocols/stashd/tests/stashd_process.h"
#include "stashd/tests/small_disk.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

constexpr std::size_t kRange = 1u << 20;

std::string Key(int i) {
    return "http://host/full/" + std::to_string(i) + ".ts";
}

// Streams with an odd number get a second range, apart from the first.
std::uint64_t SecondOffset() {
    return 8 * kRange;
}

TEST(ServerFullDisk, EveryAcknowledgedRangeIsServedAfterATermOnAFullDiskAndARestart) {
    KRVD::testing::SmallDisk disk(20u << 20);
    ASSERT_TRUE(disk.mounted()) << "cannot mount a 20 MiB tmpfs (the test must run as root)";
    const fs::path cache_folder = fs::path(disk.path().string()) / "cache";
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 4, [&](KRVD::MediaCacheConfiguration& c) {
        c.SetDiskFolder(cache_folder.c_str());
        // No stream goes idle while the test runs: no index is saved before the end.
        c.SetStreamFlushDelaySeconds(3600);
    });

    struct Stored {
        std::string key;
        std::uint64_t offset;
        std::uint32_t seed;
    };
    std::vector<Stored> acknowledged;
    {
        Program server({"-v", "5"}, tree.Environment(), tree.root());
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
        bool full = false;
        for (int i = 0; i < 64 && !full; ++i) {
            for (const std::uint64_t offset : {std::uint64_t{0}, SecondOffset()}) {
                if (offset != 0 && i % 2 == 0) continue;
                const auto seed = static_cast<std::uint32_t>(i * 2 + (offset != 0 ? 1 : 0));
                auto reply = client.Store(Key(i), offset, Pattern(kRange, seed));
                ASSERT_TRUE(reply) << "the server dropped the connection";
                if (reply->header.code != KRVD::kROk) {
                    full = true;
                    break;
                }
                acknowledged.push_back({Key(i), offset, seed});
            }
        }
        ASSERT_TRUE(full) << "the disk never filled";
        ASSERT_GE(acknowledged.size(), 10u);
        for (const Stored& s : acknowledged) {
            auto reply = client.Fetch(s.key, s.offset, kRange);
            ASSERT_TRUE(reply && reply->header.code == KRVD::kROk) << s.key;
            EXPECT_EQ(reply->payload, Pattern(kRange, s.seed)) << s.key;
        }
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(60s), 0) << server.Err();
    }
    const std::string log = ReadText(tree.LogFolder() / "ServerLog0.txt");
    EXPECT_EQ(log.find("Cache directory not saved"), std::string::npos);
    EXPECT_EQ(log.find("SegmentCache Quieten on"), std::string::npos) << "an index was not saved";

    Program again({"-v", "5"}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << again.Err();
    std::size_t served = 0;
    for (const Stored& s : acknowledged) {
        auto reply = client.Fetch(s.key, s.offset, kRange);
        ASSERT_TRUE(reply);
        if (reply->header.code == KRVD::kROk && reply->payload == Pattern(kRange, s.seed)) ++served;
    }
    EXPECT_EQ(served, acknowledged.size());
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(60s), 0) << again.Err();
}

std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// On a full disk every store is refused alike: the refusals are logged once a second per
// refusing step, with a count of those not logged, instead of a line (or two) each.
TEST(ServerFullDisk, RepeatedRefusalsOfAFullDiskAreLoggedOnceASecond) {
    KRVD::testing::SmallDisk disk(4u << 20);
    ASSERT_TRUE(disk.mounted()) << "cannot mount a 4 MiB tmpfs (the test must run as root)";
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 4, [&](KRVD::MediaCacheConfiguration& c) {
        c.SetDiskFolder((fs::path(disk.path().string()) / "cache").c_str());
        c.SetStreamFlushDelaySeconds(3600);
    });
    Program server({"-v", "5"}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    constexpr std::size_t kPiece = 64 * 1024;
    std::uint64_t offset = 0;
    int kept = 0;
    for (;; offset += kPiece) {
        auto reply = client.Store(Key(0), offset, Pattern(kPiece, 1));
        ASSERT_TRUE(reply) << "the server dropped the connection";
        if (reply->header.code != KRVD::kROk) break;
        ASSERT_LT(++kept, 1000) << "the disk never filled";
    }
    const auto start = std::chrono::steady_clock::now();
    int refused = 0;
    // Long enough for a second line of each step, which tells the count of the untold.
    for (int i = 0; i < 1500 || std::chrono::steady_clock::now() - start < 2500ms; ++i) {
        offset += kPiece;
        auto reply = client.Store(Key(0), offset, Pattern(kPiece, 2));
        ASSERT_TRUE(reply) << "the server dropped the connection";
        if (reply->header.code != KRVD::kROk) ++refused;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GT(refused, 1000);
    EXPECT_TRUE(server.Running());
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(60s), 0) << server.Err();

    const std::string log = ReadText(tree.LogFolder() / "ServerLog0.txt");
    const std::size_t bound = static_cast<std::size_t>(seconds + 3);
    EXPECT_GE(Occurrences(log, "more like it not logged"), 1u);
    EXPECT_LE(Occurrences(log, "write failed on"), bound) << refused << " refused";
    EXPECT_LE(Occurrences(log, "Write failed in segment store."), bound) << refused;
    EXPECT_LE(Occurrences(log, "' to STORE request"), static_cast<std::size_t>(kept) + 1 + bound)
        << refused;
}

}  // namespace
