// Many clients at once: each stores segments of a stream of its own and of streams it
// shares with others, then fetches them back and compares their hashes, while broken
// clients send garbage, truncated headers and huge sizes. Every byte stays intact, the
// server's memory stays bounded, and the broken clients harm nobody else.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

constexpr int kClients = 40;
constexpr int kSegments = 48;
constexpr int kSharedStreams = 4;

std::uint64_t Hash(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

std::size_t SegmentSize(int client, int segment) {
    return 16384 + static_cast<std::size_t>((client * 131 + segment * 977) % 65536);
}

// Each client's segments of a shared stream lie in a region of their own.
std::uint64_t Offset(int client, int segment) {
    return static_cast<std::uint64_t>(client) * (1ull << 24) +
           static_cast<std::uint64_t>(segment) * (1ull << 17);
}

std::uint32_t Seed(int client, int segment, bool shared) {
    return static_cast<std::uint32_t>(client * 1000 + segment * 2 + (shared ? 1 : 0));
}

TEST(ServerLoad, ManyClientsKeepEveryByteAndBrokenOnesHarmNobody) {
    Tree tree;
    tree.WriteUserConfiguration(80, 1, 6);
    Program server({"-p", "-v", "2"}, tree.Environment(), tree.root());
    {
        Client probe;
        ASSERT_TRUE(probe.Connect(tree.Socket())) << server.Err();
    }

    std::atomic<int> failures{0};
    std::atomic<int> stored{0};
    std::atomic<bool> done{false};
    auto worker = [&](int id) {
        Client client;
        if (!client.Connect(tree.Socket())) {
            ++failures;
            return;
        }
        const std::string own = "http://host/own/" + std::to_string(id) + ".ts";
        const std::string shared = "http://host/shared/" + std::to_string(id % kSharedStreams);
        for (int s = 0; s < kSegments; ++s) {
            for (bool in_shared : {false, true}) {
                const auto data = Pattern(SegmentSize(id, s), Seed(id, s, in_shared));
                auto r = client.Store(in_shared ? shared : own, Offset(id, s), data);
                if (!r || r->header.code != KRVD::kROk) ++failures;
            }
            ++stored;
        }
        // Read back this client's segments and those of a neighbour in the shared stream.
        const int neighbour = (id + kSharedStreams) % kClients;
        while (stored.load() < kClients * kSegments && !done.load())
            std::this_thread::sleep_for(5ms);
        for (int s = 0; s < kSegments; ++s) {
            for (const auto& [who, key, in_shared] :
                 {std::tuple{id, own, false}, std::tuple{id, shared, true},
                  std::tuple{neighbour, shared, true}}) {
                const std::size_t size = SegmentSize(who, s);
                auto r = client.Fetch(key, Offset(who, s), size);
                if (!r || r->header.code != KRVD::kROk ||
                    Hash(r->payload) != Hash(Pattern(size, Seed(who, s, in_shared))))
                    ++failures;
            }
        }
    };
    auto vandal = [&](int kind) {
        while (!done.load()) {
            Client client;
            if (!client.Connect(tree.Socket())) return;
            if (kind == 0) {
                const auto noise = Pattern(8192, static_cast<std::uint32_t>(std::rand()));
                client.SendRaw(noise.data(), noise.size());
            } else if (kind == 1) {
                const auto head = Client::Request(KRVD::kRFetch, 4, 0).Encode();
                client.SendRaw(head.data(), 30);
            } else {
                client.Send(Client::Request(KRVD::kRStore, 6, 1ull << 62), "huge\0\0");
                auto r = client.Receive();
                if (r && r->header.code != KRVD::kRError) ++failures;
            }
            std::this_thread::sleep_for(2ms);
        }
    };

    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) threads.emplace_back(vandal, k);
    std::vector<std::thread> workers;
    for (int id = 0; id < kClients; ++id) workers.emplace_back(worker, id);
    for (auto& t : workers) t.join();
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(server.Running());
    // About 100 MB went through; the server holds no more than its buffers and caches.
    const std::uint64_t peak = server.PeakMemoryKiB();
    EXPECT_GT(peak, 0u);
    std::printf("server peak resident memory: %llu KiB\n", static_cast<unsigned long long>(peak));
    EXPECT_LT(peak, 64u * 1024u) << "peak resident memory in KiB";

    Client after;
    ASSERT_TRUE(after.Connect(tree.Socket()));
    ASSERT_TRUE(after.Ping());
    after.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(60s), 0);
}

}  // namespace
