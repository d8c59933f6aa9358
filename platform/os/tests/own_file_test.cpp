/*
 * Checks CopyOwnFileToNew by building one hostile or ordinary arrangement of files per table row
 * and comparing the errno value it returns. Each row starts from an emptied folder with a fresh
 * source and a bystander file, then its prepare step changes the scene just before the copy. After
 * the call the bystander must be unchanged, and the target must be a full private copy, or absent,
 * or for EEXIST whatever stood there before.
 */
#include "platform/os/own_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy is made only from this user's own regular file with one name, and only into a
// new file: a link at either end is never followed, and what it leads to keeps its bytes.
TEST(CopyOwnFileToNew, CopiesOnlyOwnFilesIntoNewFilesNeverThroughALink) {
    char pattern[] = "/tmp/kelix-own-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    const fs::path from = base / "from.txt", to = base / "to.txt", other = base / "other.txt";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int error;
    } cases[] = {
        {"a new file", [] {}, 0},
        {"a link where the copy goes", [&] { fs::create_symlink(other, to); }, EEXIST},
        {"a file where the copy goes", [&] { std::ofstream(to) << "old"; }, EEXIST},
        {"a link to copy from",
         [&] {
             // The real file stays this user's own, so the link in its place is the only ground
             // for refusal.
             fs::rename(from, base / "real.txt");
             fs::create_symlink(base / "real.txt", from);
         },
         ELOOP},
        {"a file with a second name", [&] { fs::create_hard_link(from, base / "second"); }, EMLINK},
        {"a file of another user to copy from",
         [&] { ASSERT_EQ(lchown(from.c_str(), 4242, 4242), 0); }, EPERM},
        {"a pipe to copy from",
         [&] {
             // Opening a pipe to read normally waits for a writer. None exists here, so the
             // refusal must come without such a wait.
             fs::remove(from);
             ASSERT_EQ(mkfifo(from.c_str(), 0600), 0);
         },
         EINVAL},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.error == EPERM && geteuid() != 0) continue;  // only root gives files away
        // fs::remove deletes a link itself, not what it points to, so leftover links from the row
        // before do no harm.
        for (const auto& entry : fs::directory_iterator(base)) fs::remove(entry.path());
        std::ofstream(from) << "log text";
        std::ofstream(other) << "precious";
        k.prepare();
        EXPECT_EQ(platform::file::CopyOwnFileToNew(from.string(), to.string(), 0600), k.error);
        EXPECT_EQ(Text(other), "precious");
        if (k.error == 0) {
            EXPECT_EQ(Text(to), "log text");
            EXPECT_EQ(fs::status(to).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        } else if (k.error != EEXIST) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
        }
    }
    fs::remove_all(base);
}

}  // namespace
