// Settings the server cannot use as written are told, on standard error and in the log:
// malformed or out-of-range numbers (the default or the nearest limit is used), a
// settings file that is damaged or missing (the defaults apply), and an empty socket
// name, which is refused.
#include <gtest/gtest.h>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

// Starts the server, checks that it serves on `socket`, and stops it.
void ServesAndStops(Program& server, const fs::path& socket) {
    Client client;
    ASSERT_TRUE(client.Connect(socket)) << server.Err() << server.Out();
    ASSERT_TRUE(client.Ping());
    client.Close();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0) << server.Out();
}

TEST(ServerSettings, NumbersThatCannotBeUsedAsWrittenAreTold) {
    struct Case {
        const char* key;
        const char* text;
        const char* told;
    };
    const Case cases[] = {
        {"SessionThreads", "abc", "Setting Cache/SessionThreads 'abc' is not a number: 6 is used."},
        {"SessionThreads", "0", "Setting Cache/SessionThreads '0' is outside 1 to 50: 1 is used."},
        {"SessionThreads", "100000",
         "Setting Cache/SessionThreads '100000' is outside 1 to 50: 50 is used."},
        {"ConnectionIdleSeconds", "0",
         "Setting Cache/ConnectionIdleSeconds '0' is outside 1 to 3600: 1 is used."},
        {"HighWaterMB", "12abc",
         "Setting Cache/HighWaterMB '12abc' is not a number: 10000 is used."},
    };
    for (const Case& c : cases) {
        Tree tree;
        tree.WriteUserConfiguration(80, 0, 6, [&](KRVD::MediaCacheConfiguration& m) {
            m.SetString("Cache", c.key, c.text);
        });
        Program server({}, tree.Environment(), tree.root());
        ServesAndStops(server, tree.Socket());
        EXPECT_NE(server.Err().find(std::string("stashd: ") + c.told), std::string::npos)
            << server.Err();
        const std::string log = ReadText(tree.LogFolder() / "ServerLog0.txt");
        EXPECT_NE(log.find(std::string("[warning]: ") + c.told), std::string::npos) << log;
    }
    // Settings within their limits are not mentioned.
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 50);
    Program server({}, tree.Environment(), tree.root());
    ServesAndStops(server, tree.Socket());
    EXPECT_EQ(server.Err(), "");
}

TEST(ServerSettings, ADamagedOrMissingSettingsFileIsToldAndTheDefaultsApply) {
    for (const bool damaged : {true, false}) {
        Tree tree;
        const fs::path file = tree.UserData() / "stashd.xml";
        if (damaged) {
            fs::create_directories(tree.UserData());
            std::ofstream(file) << "this is no settings document\n";
        }
        Program server({"-p"}, tree.Environment(), tree.root());
        // The search ends at the all-users folder, whose base folder the defaults use.
        ServesAndStops(server, tree.SystemData() / "SD.sck");
        const std::string err = server.Err();
        EXPECT_EQ(err.find("The settings file '" + file.string() +
                           "' is not a settings document and is not used.") != std::string::npos,
                  damaged)
            << err;
        EXPECT_NE(err.find("stashd: No settings file was loaded (looked for '" + file.string() +
                           "', '" + (tree.SystemData() / "stashd.xml").string() +
                           "'): every setting has its default."),
                  std::string::npos)
            << err;
    }
}

TEST(ServerSettings, AnEmptySocketNameIsRefused) {
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 6,
                                [](KRVD::MediaCacheConfiguration& m) { m.SetSocket(""); });
    Program server({}, tree.Environment(), tree.root());
    EXPECT_EQ(server.Wait(30s), 1);
    EXPECT_NE(server.Err().find("stashd: Error: The configured socket (Cache/Socket) is empty."),
              std::string::npos)
        << server.Err();
}

// A handle that is no listening socket, and a log file that cannot be made, are told.
TEST(ServerSettings, OptionsThatCannotBeUsedAreTold) {
    Tree tree;
    tree.WriteUserConfiguration(80, 0);
    for (const char* handle : {"0", "-5", "99", "2147483647"}) {
        Program server({"-launchsocket", handle}, tree.Environment(), tree.root());
        EXPECT_EQ(server.Wait(30s), 1) << handle;
        EXPECT_NE(server.Err().find("stashd: stashd Exception constructing server : assign: "),
                  std::string::npos)
            << handle << ": " << server.Err();
    }
    const std::string log = (tree.root() / "no" / "such" / "log.txt").string();
    Program server({"-l", log}, tree.Environment(), tree.root());
    ServesAndStops(server, tree.Socket());
    EXPECT_NE(server.Err().find("stashd: Unable to open the log file '" + log + "'"),
              std::string::npos)
        << server.Err();
}

}  // namespace
