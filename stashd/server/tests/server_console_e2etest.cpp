// The program run in the console on a temporary tree: storing and fetching, the end by a
// signal with the directory saved, the restart that loads it, the idle end.
#include <gtest/gtest.h>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

TEST(ServerConsole, StoresAndFetchesEndsOnTermWithTheDirectorySavedAndLoadsItAgain) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    const auto data = Pattern(1000, 7);
    {
        Program server({"-v", "5"}, tree.Environment(), tree.root());
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();

        // Nothing stored yet: "Segment Not Found".
        auto reply = client.Fetch("http://host/stream.ts", 4096, 1000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.code, KRVD::kRError);
        EXPECT_EQ(reply->header.error, KrvdWord(1));
        EXPECT_EQ(reply->header.size2, 0u);

        reply = client.Store("http://host/stream.ts", 4096, data);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.code, KRVD::kROk);
        EXPECT_EQ(reply->header.size2, 0u);

        reply = client.Fetch("http://host/stream.ts", 4096, 1000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.code, KRVD::kROk);
        EXPECT_EQ(reply->payload, data);

        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(30s), 0);
        EXPECT_TRUE(fs::exists(tree.CacheFolder() / "Cache.map"));
        EXPECT_FALSE(fs::exists(tree.Socket()));
    }
    const std::string first_log = ReadText(tree.LogFolder() / "ServerLog0.txt");
    EXPECT_NE(first_log.find("Terminate Signal caught."), std::string::npos);
    EXPECT_NE(first_log.find("Final Cache Shutdown"), std::string::npos);
    EXPECT_NE(first_log.find("Server exits."), std::string::npos);

    Program again({"-v", "5"}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << again.Err();
    auto reply = client.Fetch("http://host/stream.ts", 4096, 1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    EXPECT_EQ(reply->payload, data);
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(30s), 0);
    const std::string second_log = ReadText(tree.LogFolder() / "ServerLog1.txt");
    // The directory came from the saved file, not from recovering the folders.
    EXPECT_EQ(second_log.find("Bad or missing cache map"), std::string::npos) << second_log;
}

std::string AllLogs(const Tree& tree) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(tree.LogFolder()))
        all += ReadText(entry.path());
    return all;
}

// After a crash the socket file is still there: a start removes it when nobody accepts
// on it, and refuses to start (exit code 1) while another server does.
TEST(ServerConsole, AStaleSocketIsReplacedAndARunningServerIsLeftAlone) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, tree.Socket().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(fd);  // as a killed server leaves it: the file without a listener
    }
    Program server({}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    ASSERT_TRUE(client.Ping());

    Program second({}, tree.Environment(), tree.root());
    EXPECT_EQ(second.Wait(30s), 1);
    EXPECT_NE(AllLogs(tree).find("Another server is running on socket"), std::string::npos);
    // The first one still serves on its socket.
    auto reply = client.Ping();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
    EXPECT_NE(AllLogs(tree).find("Removed the stale socket"), std::string::npos);
}

TEST(ServerConsole, WithoutClientsItEndsAfterTheIdleTimeUnlessToldToPersist) {
    Tree tree;
    // A countdown of 1: the server ends on the second tick without clients.
    tree.WriteUserConfiguration(5);
    Program server({}, tree.Environment(), tree.root());
    {
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
        ASSERT_TRUE(client.Ping());
    }
    EXPECT_EQ(server.Wait(60s), 0);
    const std::string log = ReadText(tree.LogFolder() / "ServerLog0.txt");
    EXPECT_NE(log.find("Client idle timer expires. Shutdown."), std::string::npos);

    Program persistent({"-p"}, tree.Environment(), tree.root());
    {
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket())) << persistent.Err();
        ASSERT_TRUE(client.Ping());
    }
    // Three ticks without clients would have ended it.
    EXPECT_FALSE(persistent.Wait(16s));
    persistent.Signal(SIGTERM);
    EXPECT_EQ(persistent.Wait(30s), 0);
    // The file keeps its own value.
    KRVD::MediaCacheConfiguration c;
    ASSERT_TRUE(c.LoadFile((tree.UserData() / "stashd.xml").string()));
    EXPECT_EQ(c.GetExitOnZeroClients(), 1u);
}

TEST(ServerConsole, NoClientNoTimer) {
    Tree tree;
    tree.WriteUserConfiguration(0);
    Program server({}, tree.Environment(), tree.root());
    ASSERT_TRUE(Client().Connect(tree.Socket(), 10s));
    // That connection started the timer; a fresh server that sees no client runs on.
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);
    Program quiet({}, tree.Environment(), tree.root());
    for (int i = 0; i < 1200 && !fs::exists(tree.Socket()); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(quiet.Wait(11s));
    quiet.Signal(SIGTERM);
    EXPECT_EQ(quiet.Wait(30s), 0);
}

}  // namespace
