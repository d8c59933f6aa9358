// Who may use the cache server: its socket is its user's alone, and a client of another
// user who reaches it anyway (a widened socket, a handed-over one) is refused on accept,
// before it can read or store a byte.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>

#include "protocols/stashd/tests/stashd_process.h"
#include "testing/support/other_user.h"

namespace {

using namespace stashd_test;
using kelix_test::OtherUser;
using namespace std::chrono_literals;

std::uint32_t SocketMode(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? static_cast<std::uint32_t>(info.st_mode) : 0;
}

// What a client of `user` got from the server: the connect failed with errno, the
// server answered, or it closed the connection without answering.
struct Outcome {
    int connect_errno = 0;
    bool answered = false;
    bool closed = false;
};

// Runs one store request as `user` in a child process.
Outcome StoreAs(const OtherUser& user, const fs::path& socket, const std::string& key,
                const std::vector<std::uint8_t>& data) {
    const std::string body1 = key + '\0';
    const auto head = Client::Request(KRVD::kRStore, body1.size(), data.size()).Encode();
    std::vector<std::uint8_t> request(head.begin(), head.end());
    request.insert(request.end(), body1.begin(), body1.end());
    request.insert(request.end(), data.begin(), data.end());
    int report[2];
    if (pipe(report) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        Outcome o;
        if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0)
            _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            o.connect_errno = errno;
        } else {
            timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::uint8_t byte;
            const ssize_t n = recv(fd, &byte, 1, 0);
            o.answered = n > 0;
            o.closed = n == 0 || (n < 0 && errno == ECONNRESET);
        }
        if (write(report[1], &o, sizeof(o)) != static_cast<ssize_t>(sizeof(o))) _exit(3);
        _exit(0);
    }
    close(report[1]);
    Outcome o;
    const bool got = read(report[0], &o, sizeof(o)) == static_cast<ssize_t>(sizeof(o));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client did not run";
    return o;
}

class ServerAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
        if (!user_.made()) GTEST_SKIP() << "useradd could not make a second user";
        // The other user may walk down to the socket's folder: only the server keeps it out.
        for (fs::path p = tree_.UserData(); p != tree_.root().parent_path(); p = p.parent_path())
            if (fs::exists(p))
                fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    }
    std::string Log() const { return ReadText(tree_.LogFolder() / "ServerLog0.txt"); }

    Tree tree_;
    OtherUser user_;
};

TEST_F(ServerAccess, AnotherUserCanNeitherReachTheSocketNorUseItWhenItIsWidened) {
    tree_.WriteUserConfiguration(80, 0);
    Program server({"-v4"}, tree_.Environment(), tree_.root());
    Client owner;
    ASSERT_TRUE(owner.Connect(tree_.Socket())) << server.Err();
    const auto cached = Pattern(4000, 1);
    ASSERT_TRUE(owner.Store("http://h/seg1.ts", 0, cached));

    // The socket is made for its owner alone: the other user's connect is refused.
    EXPECT_EQ(SocketMode(tree_.Socket()) & 0777, 0600u);
    const auto red = std::vector<std::uint8_t>(4000, 0xEE);
    Outcome o = StoreAs(user_, tree_.Socket(), "http://h/seg1.ts", red);
    EXPECT_EQ(o.connect_errno, EACCES);

    // Widened by somebody, it still serves nobody but its user and root: the other
    // user's connection is closed before a request is read, and its store never lands.
    fs::permissions(tree_.Socket(), fs::perms::all);
    o = StoreAs(user_, tree_.Socket(), "http://h/seg1.ts", red);
    EXPECT_EQ(o.connect_errno, 0);
    EXPECT_FALSE(o.answered);
    EXPECT_TRUE(o.closed);
    o = StoreAs(user_, tree_.Socket(), "http://h/seg2.ts", red);
    EXPECT_FALSE(o.answered);

    auto reply = owner.Fetch("http://h/seg1.ts", 0, 4000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, cached);
    reply = owner.Fetch("http://h/seg2.ts", 0, 4000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.error, KrvdWord(1));  // never stored
    owner.Close();

    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);
    EXPECT_NE(Log().find("Refused a client of user " + std::to_string(user_.uid()) +
                         ": this server serves user 0 and root only."),
              std::string::npos)
        << Log();
}

// A server of the other user serves that user and root; its socket and folder are its own.
TEST_F(ServerAccess, AServerOfAnotherUserServesRootToo) {
    const char* setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << "needs setpriv to run the server as another user";
    tree_.WriteUserConfiguration(80, 0);
    // The server's folders are the other user's own.
    const fs::path data = tree_.UserData();
    fs::remove(data / "test.socket");
    const std::string own = "chown -R " + std::to_string(user_.uid()) + ":" +
                            std::to_string(user_.gid()) + " " + data.string();
    ASSERT_EQ(std::system(own.c_str()), 0);
    fs::permissions(data, fs::perms::owner_all);
    Program server({"-v4"}, tree_.Environment(), tree_.root(), {},
                   {setpriv, "--reuid=" + std::to_string(user_.uid()),
                    "--regid=" + std::to_string(user_.gid()), "--clear-groups"});
    Client root;
    ASSERT_TRUE(root.Connect(tree_.Socket())) << server.Err() << server.Out();
    EXPECT_EQ(SocketMode(tree_.Socket()) & 0777, 0600u);
    const auto bytes = Pattern(3000, 2);
    ASSERT_TRUE(root.Store("http://h/a.ts", 0, bytes));
    const auto reply = root.Fetch("http://h/a.ts", 0, 3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, bytes);
    root.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0) << server.Err();
}

}  // namespace
