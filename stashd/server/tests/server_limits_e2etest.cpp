// The server under clients that take its resources: more streams than it has file
// descriptors for, more connections than it may hold, and connections that stay idle.
// It refuses what it cannot do with an error, never exits, and keeps answering.
#include <gtest/gtest.h>

#include <memory>

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

std::size_t OpenDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::string Key(int n) {
    return "http://h/stream" + std::to_string(n) + "/seg.ts";
}

TEST(ServerLimits, ManyStreamsAndConnectionsUnderALowDescriptorLimitLeaveTheServerServing) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 4);
    Program server({"-v2"}, tree.Environment(), tree.root(), {},
                   {"/usr/bin/prlimit", "--nofile=256:256", "--"});
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    // 1,500 new streams: far more than the 256 descriptors the server may hold.
    for (int n = 0; n < 1500; ++n) {
        const auto reply = client.Store(Key(n), 0, Pattern(2000, n));
        ASSERT_TRUE(reply) << n;
        ASSERT_EQ(reply->header.code, KRVD::kROk) << n << " error " << reply->header.error;
    }
    // More connections than descriptors: the server takes them until it has none left
    // but the few it keeps for the requests of the clients it serves.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int n = 0; n < 300; ++n) {
        auto c = std::make_unique<Client>();
        if (!c->Connect(tree.Socket(), 2s)) break;
        crowd.push_back(std::move(c));
    }
    bool exhausted = false;
    for (int i = 0; i < 400 && !exhausted; ++i) {
        exhausted = OpenDescriptors(server.pid()) >= 250;
        if (!exhausted) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(exhausted) << OpenDescriptors(server.pid());
    // Out of descriptors, it still answers: a new stream is stored or refused with an
    // error, and a stream it holds is read.
    auto reply = client.Store(Key(5000), 0, Pattern(2000, 5000));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->header.code == KRVD::kROk || reply->header.code == KRVD::kRError);
    reply = client.Fetch(Key(3), 0, 2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, Pattern(2000, 3));
    EXPECT_TRUE(server.Running()) << server.Out();
    crowd.clear();

    Client after;
    ASSERT_TRUE(after.Connect(tree.Socket()));
    // The crowd's connections are accepted and end first; then this one is served.
    const auto pong = after.Ping();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.code, KRVD::kROk);
    for (int n : {0, 1, 700, 1499}) {
        const auto reply = after.Fetch(Key(n), 0, 2000);
        ASSERT_TRUE(reply) << n;
        EXPECT_EQ(reply->payload, Pattern(2000, n)) << n;
    }
    EXPECT_TRUE(client.Ping());
    after.Close();
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(60s), 0) << server.Out();
}

// Every file under the cache folder with the extension (the log's folder left out).
std::size_t FilesNamed(const fs::path& folder, const std::string& extension) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) ++n;
    }
    return n;
}

std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Out of descriptors, a store of a new stream is refused and leaves no cache behind (no
// directory entry, no file); the refusals, all of one cause, are logged once a second.
TEST(ServerLimits, ARefusedStoreCreatesNothingAndItsRepeatsAreLoggedOnceASecond) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 2);
    Program server({"-v3"}, tree.Environment(), tree.root(), {},
                   {"/usr/bin/prlimit", "--nofile=64:64", "--"});
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    for (int n = 0; n < 5; ++n) {
        const auto reply = client.Store(Key(n), 0, Pattern(2000, n));
        ASSERT_TRUE(reply && reply->header.code == KRVD::kROk) << n;
    }
    std::vector<std::unique_ptr<Client>> crowd;
    for (int n = 0; n < 80; ++n) {
        auto c = std::make_unique<Client>();
        if (!c->Connect(tree.Socket(), 2s)) break;
        crowd.push_back(std::move(c));
    }
    // It takes them until 4 descriptors are left, which it keeps for requests.
    for (int i = 0; i < 400 && OpenDescriptors(server.pid()) < 60; ++i)
        std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    int kept = 0, refused = 0;
    for (int n = 100; n < 500; ++n) {
        const auto reply = client.Store(Key(n), 0, Pattern(2000, n));
        ASSERT_TRUE(reply) << n;
        (reply->header.code == KRVD::kROk ? kept : refused)++;
    }
    // Fetches of streams whose files it had to close: refused alike while no descriptor
    // is left, each answered.
    int served = 0, fetch_refused = 0;
    for (int i = 0; i < 400; ++i) {
        const auto reply = client.Fetch(Key(i % 5), 0, 2000);
        ASSERT_TRUE(reply) << i;
        (reply->header.code == KRVD::kROk ? served : fetch_refused)++;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_GT(refused, 0) << "the server never ran out of descriptors";
    crowd.clear();

    Client after;
    ASSERT_TRUE(after.Connect(tree.Socket()));
    ASSERT_TRUE(after.Send(Client::Request(KRVD::kRCommand, 0, KRVD::CommandHeadSize), "",
                           KRVD::CommandHead(KRVD::CommandQueryCaches)));
    const auto reply = after.Receive();
    ASSERT_TRUE(reply);
    const auto list = KRVD::ReadCacheList(reply->payload.data(), reply->payload.size());
    ASSERT_TRUE(list);
    // The caches are those of the stores that were kept, and so are the files.
    EXPECT_EQ(list->records.size(), static_cast<std::size_t>(5 + kept));
    EXPECT_EQ(FilesNamed(tree.CacheFolder(), ".id"), static_cast<std::size_t>(5 + kept));
    EXPECT_LE(FilesNamed(tree.CacheFolder(), ".dat"), static_cast<std::size_t>(5 + kept));
    after.Close();
    client.Close();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(60s), 0) << server.Out();

    const std::string log = ReadText(tree.LogFolder() / "ServerLog0.txt");
    EXPECT_EQ(Occurrences(log, "Created new SegmentCache"), static_cast<std::size_t>(5 + kept));
    // One line a second at most for each refusing step, not one a refusal.
    const std::size_t bound = static_cast<std::size_t>(seconds + 2);
    EXPECT_LE(Occurrences(log, "' to STORE request"), static_cast<std::size_t>(5 + kept) + bound)
        << refused << " refused";
    EXPECT_LE(Occurrences(log, "No descriptor left to open cache data file"), bound) << refused;
    EXPECT_LE(Occurrences(log, "' to LOAD request"), static_cast<std::size_t>(served) + bound)
        << fetch_refused << " fetches refused";
    EXPECT_LE(Occurrences(log, "Failed to open"), bound) << fetch_refused;
}

TEST(ServerLimits, IdleConnectionsAreClosedSoThatOthersGetIn) {
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 2, [](KRVD::MediaCacheConfiguration& c) {
        c.SetString("Cache", "MaxClientConnections", "4");
        c.SetString("Cache", "ConnectionIdleSeconds", "2");
    });
    Program server({"-v3"}, tree.Environment(), tree.root());
    // Four connections that send nothing fill every place.
    std::vector<std::unique_ptr<Client>> idle;
    for (int n = 0; n < 4; ++n) {
        idle.push_back(std::make_unique<Client>());
        ASSERT_TRUE(idle.back()->Connect(tree.Socket())) << server.Err();
    }
    // Each idle one is closed by the server (the read ends, within the client's 10 s).
    for (auto& c : idle) EXPECT_TRUE(c->Closed());
    // Now a new client gets in and is served.
    Client late;
    ASSERT_TRUE(late.Connect(tree.Socket()));
    // A client that keeps talking is not idle, however long it stays.
    for (int i = 0; i < 4; ++i) {
        const auto pong = late.Ping();
        ASSERT_TRUE(pong) << i;
        EXPECT_EQ(pong->header.code, KRVD::kROk);
        std::this_thread::sleep_for(500ms);  // well within the limit between requests
    }
    // Silent for longer than the limit, it is closed too.
    EXPECT_TRUE(late.Closed());
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);
    const std::string log = ReadText(tree.LogFolder() / "ServerLog0.txt");
    EXPECT_NE(log.find("moved no byte for 2 s. Connection closed."), std::string::npos) << log;
}

}  // namespace
