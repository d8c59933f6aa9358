// Folders and files another user controls: the cache folder, the socket's folder and the
// folders that hold them must be the server's user's or root's and writable by nobody else
// (unless sticky), or the start stops with a text naming the folder; a log file that is a
// link, has other names, is no regular file or is another user's is refused, and the file
// it stands for is left as it was; the client tells a server of another user apart from
// there being none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "protocols/stashd/tests/stashd_process.h"
#include "testing/support/other_user.h"

namespace {

using namespace stashd_test;
using kelix_test::OtherUser;
using namespace std::chrono_literals;

class ServerFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
        if (!user_.made()) GTEST_SKIP() << "useradd could not make a second user";
    }
    // Gives the entry (not what a link leads to) to the other user.
    void GiveAway(const fs::path& path) const {
        ASSERT_EQ(lchown(path.c_str(), user_.uid(), user_.gid()), 0) << path;
    }
    std::string Uid() const { return std::to_string(user_.uid()); }
    // Starts the server; "" when it serves, else what it wrote to stderr before it ended.
    std::string Start(const std::vector<std::string>& args = {}) {
        Program server(args, tree_.Environment(), tree_.root());
        Client client;
        bool serving = false;
        for (int i = 0; i < 50 && !serving && server.Running(); ++i)
            serving = client.Connect(socket_, 200ms) && client.Ping();
        if (serving) {
            client.Close();
            server.Signal(SIGTERM);
            EXPECT_EQ(server.Wait(30s), 0);
            last_err_ = server.Err();
            return "";
        }
        EXPECT_EQ(server.Wait(30s), 1) << server.Err();
        return server.Err();
    }

    Tree tree_;
    OtherUser user_;
    fs::path socket_ = tree_.Socket();
    std::string last_err_;
};

TEST_F(ServerFolders, AFolderAnotherUserControlsStopsTheStartNamingIt) {
    const fs::path root = tree_.root();
    struct Case {
        const char* name;
        std::function<void()> prepare;  // the folders in place
        fs::path cache;                 // Cache/DiskFolder
        fs::path socket;                // Cache/Socket
        std::string text;               // on stderr; "" when the server starts
    };
    const fs::path c = root / "c", cache = c / "MediaCache";
    const fs::path s = root / "s", run = s / "run", socket = run / "test.socket";
    const std::vector<Case> cases = {
        {"cache folder of another user",
         [&] {
             fs::create_directories(cache);
             GiveAway(cache);
         },
         cache, tree_.Socket(),
         "Error: The cache folder '" + cache.string() + "' belongs to another user (" + Uid() +
             ")."},
        {"cache folder others may write",
         [&] {
             fs::create_directories(cache);
             fs::permissions(cache, fs::perms::all);
         },
         cache, tree_.Socket(),
         "Error: Other users may change the cache folder '" + cache.string() +
             "' and replace the cache."},
        {"cache folder in a folder of another user",
         [&] {
             fs::create_directories(c);
             GiveAway(c);
         },
         cache, tree_.Socket(),
         "Error: The folder '" + c.string() + "' that holds the cache folder '" + cache.string() +
             "' belongs to another user (" + Uid() + ")."},
        {"cache folder a link of another user",
         [&] {
             fs::create_directories(root / "real");
             fs::create_directories(c);
             fs::create_directory_symlink(root / "real", cache);
             GiveAway(cache);
         },
         cache, tree_.Socket(),
         "Error: The cache folder '" + cache.string() + "' belongs to another user (" + Uid() +
             ")."},
        {"socket's folder in a folder of another user",
         [&] {
             fs::create_directories(run);
             GiveAway(s);
         },
         tree_.CacheFolder(), socket,
         "Error: The folder '" + s.string() + "' that holds the socket's folder '" + run.string() +
             "' belongs to another user (" + Uid() + ")."},
        {"cache folder under a folder of another user further up",
         [&] {
             fs::create_directories(cache);
             GiveAway(root / "c");
             fs::create_directories(root / "c" / "d");
         },
         root / "c" / "d" / "MediaCache", tree_.Socket(),
         "Error: The folder '" + c.string() + "' that holds the cache folder '" +
             (root / "c" / "d" / "MediaCache").string() + "' belongs to another user (" + Uid() +
             ")."},
        {"cache folder under a folder others may write further up",
         [&] {
             fs::create_directories(c / "d" / "MediaCache");
             fs::permissions(c, fs::perms::all);
         },
         c / "d" / "MediaCache", tree_.Socket(),
         "Error: Other users may change the folder '" + c.string() +
             "' that holds the cache folder '" + (c / "d" / "MediaCache").string() +
             "' and replace the cache."},
        {"a link of another user on the way",
         [&] {
             fs::create_directories(root / "real" / "MediaCache");
             fs::create_directories(c);
             fs::create_directory_symlink(root / "real", c / "l");
             GiveAway(c / "l");
         },
         c / "l" / "MediaCache", tree_.Socket(),
         "Error: The link '" + (c / "l").string() + "' on the way to the cache folder '" +
             (c / "l" / "MediaCache").string() + "' belongs to another user (" + Uid() + ")."},
        {"a link on the way to a folder of another user",
         [&] {
             fs::create_directories(root / "real" / "MediaCache");
             GiveAway(root / "real");
             fs::create_directories(c);
             fs::create_directory_symlink(root / "real", c / "l");
         },
         c / "l" / "MediaCache", tree_.Socket(),
         "Error: The folder '" + (root / "real").string() + "' that holds the cache folder '" +
             (c / "l" / "MediaCache").string() + "' belongs to another user (" + Uid() + ")."},
        {"socket's folder under a folder of another user further up",
         [&] {
             fs::create_directories(run / "deeper");
             GiveAway(s);
         },
         tree_.CacheFolder(), run / "deeper" / "test.socket",
         "Error: The folder '" + s.string() + "' that holds the socket's folder '" +
             (run / "deeper").string() + "' belongs to another user (" + Uid() + ")."},
        {"links of the server's user on the way to its own folders",
         [&] {
             fs::create_directories(root / "real" / "MediaCache");
             fs::create_directories(c);
             fs::create_directory_symlink("../real", c / "l");
         },
         c / "l" / "MediaCache", tree_.Socket(), ""},
        {"cache folder in a sticky folder others may write",
         [&] {
             fs::create_directories(cache);
             fs::permissions(c, fs::perms::all | fs::perms::sticky_bit);
         },
         cache, tree_.Socket(), ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const fs::path& p : {c, s, root / "real"}) fs::remove_all(p);
        k.prepare();
        socket_ = k.socket;
        tree_.WriteUserConfiguration(80, 0, 6, [&](KRVD::MediaCacheConfiguration& config) {
            config.SetDiskFolder(k.cache.c_str());
            config.SetSocket(k.socket.c_str());
        });
        const std::string err = Start();
        if (k.text.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("stashd: " + k.text), std::string::npos) << err;
        }
    }
}

// The log is opened once, without following a link, and what was opened is checked: a log
// name another user has put a link, a second name or a pipe at is not the server's log,
// and the owner's file behind it keeps its bytes.
TEST_F(ServerFolders, ALogFileThatIsNotTheServersOwnIsRefusedAndWhatItStandsForIsKept) {
    tree_.WriteUserConfiguration(80, 0);
    const fs::path logs = tree_.root() / "logs", log = logs / "ServerLog.txt";
    const fs::path mine = tree_.root() / "mine.txt";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string reason;
    } cases[] = {
        {"a link to the owner's file",
         [&] {
             fs::create_symlink(mine, log);
             GiveAway(log);
         },
         "it is a symbolic link"},
        {"a second name of the owner's file", [&] { fs::create_hard_link(mine, log); },
         "it has other names (hard links)"},
        {"a pipe",
         [&] {
             ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
             GiveAway(log);
         },
         "it is not a regular file"},
        {"a file of another user",
         [&] {
             std::ofstream(log) << "theirs";
             GiveAway(log);
         },
         "it belongs to another user"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(logs);
        fs::create_directories(logs);
        GiveAway(logs);
        std::ofstream(mine) << "precious";
        k.plant();
        EXPECT_EQ(Start({"-l", log.string()}), "");
        EXPECT_NE(last_err_.find("stashd: Unable to open the log file '" + log.string() +
                                 "': " + k.reason),
                  std::string::npos)
            << last_err_;
        EXPECT_EQ(ReadText(mine), "precious");
    }
    // The server's own file is its log.
    fs::remove_all(logs);
    fs::create_directories(logs);
    EXPECT_EQ(Start({"-l", log.string(), "-v4"}), "");
    EXPECT_NE(ReadText(log).find("Server starting."), std::string::npos);
}

// The folders are held from the start: renaming the cache folder's parent away and putting
// another cache in its place (one that holds the same stream with other bytes) changes
// nothing the server serves, stores or saves.
TEST(ServerFoldersHeld, ARenameUnderTheRunningServerNeverMakesItServeOtherBytes) {
    Tree tree;
    const fs::path a = tree.root() / "a", evil = tree.root() / "evil";
    const std::string key = "http://host/held.ts";
    const std::vector<std::uint8_t> own = Pattern(100000, 3);
    std::vector<std::uint8_t> theirs(100000);
    for (std::size_t i = 0; i < theirs.size(); ++i) theirs[i] = "EVILEVIL"[i % 8];
    const auto configure = [&](const fs::path& cache) {
        tree.WriteUserConfiguration(80, 0, 6, [&](KRVD::MediaCacheConfiguration& config) {
            config.SetDiskFolder(cache.c_str());
        });
    };
    const auto stop = [](Program& server) {
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(30s), 0) << server.Err();
    };
    {
        // The other cache: the same stream, other bytes.
        configure(evil / "MediaCache");
        Program server({}, tree.Environment(), tree.root());
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
        auto r = client.Store(key, 0, theirs);
        ASSERT_TRUE(r && r->header.code == KRVD::kROk);
        client.Close();
        stop(server);
    }
    configure(a / "MediaCache");
    Program server({}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    auto stored = client.Store(key, 0, own);
    ASSERT_TRUE(stored && stored->header.code == KRVD::kROk);
    // Nothing fetched yet: the data file is opened for reading only now, after the swap.
    fs::rename(a, tree.root() / "moved");
    fs::rename(evil, a);
    auto fetched = client.Fetch(key, 0, own.size());
    ASSERT_TRUE(fetched);
    if (fetched->header.code == KRVD::kROk) {
        EXPECT_TRUE(fetched->payload == own) << "the server served bytes of the other cache";
    } else {
        ADD_FAILURE() << "the stream stored before the rename is no longer served";
    }
    // A new stream goes to the folder the server holds, not to the one put in its place.
    auto other = client.Store("http://host/new.ts", 0, Pattern(1000, 4));
    ASSERT_TRUE(other && other->header.code == KRVD::kROk);
    client.Close();
    stop(server);
    const fs::path held = tree.root() / "moved" / "MediaCache";
    EXPECT_TRUE(fs::exists(held / "Cache.map"));
    EXPECT_TRUE(fs::exists(held / "SC_0" / "SC_0_1.dat"));
    EXPECT_FALSE(fs::exists(a / "MediaCache" / "SC_0" / "SC_0_1.dat"));
    // The other cache's bytes are as they were.
    std::ifstream in(a / "MediaCache" / "SC_0" / "SC_0_0.dat", std::ios::binary);
    std::vector<std::uint8_t> kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(kept == theirs);
}

// A server of another user at the socket is refused by the client's peer check, and the
// client says so instead of saying there is no server.
TEST_F(ServerFolders, TheClientTellsAServerOfAnotherUserFromNone) {
    const char* setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << "needs setpriv to run the server as another user";
    tree_.WriteUserConfiguration(80, 0);
    for (fs::path p = tree_.UserData(); p != tree_.root().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const std::string own =
        "chown -R " + Uid() + ":" + std::to_string(user_.gid()) + " " + tree_.UserData().string();
    ASSERT_EQ(std::system(own.c_str()), 0);
    fs::permissions(tree_.UserData(), fs::perms::owner_all);
    Program server(
        {}, tree_.Environment(), tree_.root(), {},
        {setpriv, "--reuid=" + Uid(), "--regid=" + std::to_string(user_.gid()), "--clear-groups"});
    Client root;
    ASSERT_TRUE(root.Connect(tree_.Socket())) << server.Err();
    root.Close();
    const std::string command =
        std::string(STASHD_CLIENT_PROGRAM) + " --socket " + tree_.Socket().string() + " ping 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char block[512];
        for (std::size_t n; (n = fread(block, 1, sizeof(block), pipe)) > 0;) out.append(block, n);
        EXPECT_NE(pclose(pipe), 0);
    }
    EXPECT_NE(out.find("its socket belongs to user " + Uid()), std::string::npos) << out;
    EXPECT_EQ(out.find("no cache server"), std::string::npos) << out;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0) << server.Err();
}

}  // namespace
