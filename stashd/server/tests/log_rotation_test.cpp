/*
 * Runs the log rotation on real temporary folders, then checks the name it returned and what each
 * file holds. The files are seeded with a text that carries their own number, so a move shows up
 * as that text under another name. The last test rotates in a child process under a second
 * account, because the folder permissions it relies on do not bind root.
 */
#include "stashd/server/log_rotation.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <set>

#include "stashd/tests/temp_folder.h"
#include "testing/support/other_user.h"

namespace fs = boost::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) {
    fs::ofstream(p) << text;
}

// Reads the first line only. A file that cannot be opened gives an empty text, so a missing log
// fails the comparison instead of throwing.
std::string Read(const fs::path& p) {
    fs::ifstream in(p);
    std::string text;
    std::getline(in, text);
    return text;
}

// `r` is the number of log files, while the rotation takes the highest number: 5 passes 4, for
// ServerLog0 to ServerLog4.
fs::path Rotate(const fs::path& folder, int r) {
    int counter = r - 1;
    return KRVD::RotateLogFiles(folder / "ServerLog", r - 1, r - 1, counter);
}

TEST(LogRotation, TheNewLogIsTheNextFreeNumberOrTheTopOneAfterAMove) {
    struct Case {
        std::set<int> present;
        std::string expected;
    } cases[] = {
        {{}, "ServerLog0.txt"},
        {{0, 1}, "ServerLog2.txt"},
        {{3}, "ServerLog1.txt"},
        {{0, 1, 2, 3}, "ServerLog4.txt"},
    };
    // In each row the expected number equals how many files are present: a lone ServerLog3 gives
    // 1, not 0 or 4.
    for (const auto& c : cases) {
        KRVD::testing::TempFolder folder;
        for (int n : c.present)
            Write(folder.path() / ("ServerLog" + std::to_string(n) + ".txt"), "x");
        EXPECT_EQ(Rotate(folder.path(), 5).filename().string(), c.expected);
        // Nothing moved.
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(fs::exists(folder.path() / ("ServerLog" + std::to_string(n) + ".txt")),
                      c.present.count(n) == 1);
        }
    }
}

TEST(LogRotation, WithEveryFilePresentTheOldestGoesAndTheOthersMoveDown) {
    KRVD::testing::TempFolder folder;
    for (int n = 0; n < 5; ++n)
        Write(folder.path() / ("ServerLog" + std::to_string(n) + ".txt"),
              "log " + std::to_string(n));
    const fs::path next = Rotate(folder.path(), 5);
    EXPECT_EQ(next.filename().string(), "ServerLog4.txt");
    // The rotation only frees the name; the new file is not created by it.
    EXPECT_FALSE(fs::exists(next));
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(Read(folder.path() / ("ServerLog" + std::to_string(n) + ".txt")),
                  "log " + std::to_string(n + 1));
}

TEST(LogRotation, ASingleFileIsReusedWhenTheCountIsOne) {
    KRVD::testing::TempFolder folder;
    EXPECT_EQ(Rotate(folder.path(), 1).filename().string(), "ServerLog0.txt");
    Write(folder.path() / "ServerLog0.txt", "old");
    EXPECT_EQ(Rotate(folder.path(), 1).filename().string(), "ServerLog0.txt");
}

// A move that the folder refuses (a sticky folder, where the name to move to holds a link
// of the folder's owner) is done by a copy into a new file only: the link is never written
// through, so the private file it leads to keeps its bytes, and the failure is told.
TEST(LogRotation, AMoveRefusedByTheFolderNeverWritesThroughALinkInItsPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
    kelix_test::OtherUser user;
    if (!user.made()) GTEST_SKIP() << "useradd could not make a second user";
    KRVD::testing::TempFolder folder;
    // Others get search permission only, enough for the second user to walk down to the logs.
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::group_exe | fs::perms::others_exe);
    const auto give = [&user](const fs::path& p) {
        ASSERT_EQ(lchown(p.c_str(), user.uid(), user.gid()), 0) << p;
    };
    // The server's user's private file, and a log folder only owners may remove from.
    const fs::path home = folder.path() / "home", secret = home / "secret.txt";
    fs::create_directory(home);
    Write(secret, "precious");
    fs::permissions(home, fs::perms::owner_all);
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    give(home);
    // The private file belongs to the user who rotates, so a write through the link would succeed
    // and change its bytes.
    give(secret);
    const fs::path logs = folder.path() / "logs";
    fs::create_directory(logs);
    // In a sticky folder a file can be replaced only by its owner, the folder's owner or root. The
    // folder and the link are root's, so moving 1 to 0 is refused, while 2 to 1, 3 to 2 and 4 to 3
    // touch only the user's own files.
    fs::permissions(logs, fs::perms::all_all | fs::perms::sticky_bit);
    fs::create_symlink(secret, logs / "ServerLog0.txt");  // the folder owner's link
    for (int n = 1; n < 5; ++n) {
        const fs::path log = logs / ("ServerLog" + std::to_string(n) + ".txt");
        Write(log, "log " + std::to_string(n));
        give(log);
    }
    // The rotation as the server's user would make it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups go first and the user last, since without root the process could no longer
        // change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0)
            _exit(100);
        std::vector<std::string> problems;
        int counter = 4;
        const fs::path next = KRVD::RotateLogFiles(logs / "ServerLog", 4, 4, counter, &problems);
        if (next.filename() != "ServerLog4.txt") _exit(101);
        const bool told =
            problems.size() == 1 &&
            problems[0].find("'" + (logs / "ServerLog0.txt").string() + "'") != std::string::npos;
        // The child leaves through _exit so that it runs no destructors: the folder and the
        // account still belong to the parent. The codes 100, 101 and 102 tell which step failed.
        _exit(told ? 0 : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(secret), "precious");
    EXPECT_TRUE(fs::is_symlink(logs / "ServerLog0.txt"));
    // The others moved down one.
    EXPECT_EQ(Read(logs / "ServerLog1.txt"), "log 2");
    EXPECT_EQ(Read(logs / "ServerLog3.txt"), "log 4");
}

}  // namespace
