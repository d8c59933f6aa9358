/*
 * Checks that a folder is opened only after its whole path has been examined, and that later work
 * goes through the held folder rather than its path. OpenTrustedFolder returns null and fills a
 * PathFault with the kind and place of the trouble, or returns a HeldFolder. That object opens,
 * makes, renames and removes entries by their names inside it, so renaming its parents does not
 * redirect it. Cases that need entries of another user run only as root.
 */
#include "platform/os/held_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using platform::PathFault;

namespace {

// An owner no account has: entries given to it are another user's.
constexpr uid_t kStranger = 4242;

class HeldFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-held-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    std::string Read(const platform::HeldFolder& folder, const std::string& name) {
        int fd = -1;
        if (folder.OpenFile(name, platform::OpenFor::Reading, false, &fd) != 0) return "<none>";
        char block[64];
        const ssize_t n = read(fd, block, sizeof(block));
        close(fd);
        return std::string(block, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    fs::path base_;
};

TEST_F(HeldFolderTest, EveryComponentFromTheRootIsCheckedAndLinksAreFollowed) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path asked;
        PathFault::Kind kind;
        fs::path at;  // where the fault is
        // True when the fault lies in the folder asked for, false when it lies further up.
        bool itself = false;
        // True when the faulty entry is a link, as opposed to the folder it leads to.
        bool link = false;
        bool needs_root = false;
    };
    const fs::path a = base_ / "a", b = a / "b", c = b / "c";
    const std::vector<Case> cases = {
        {"own folders", [&] { fs::create_directories(c); }, c, PathFault::Kind::None, {}},
        {"a folder others may write further up",
         [&] {
             fs::create_directories(c);
             // 0777 without the sticky bit lets any user rename b and put something else in its
             // place, so c is refused although c itself is in order.
             fs::permissions(a, fs::perms::all);
         },
         c, PathFault::Kind::Writable, a},
        {"a folder its group may write",
         [&] {
             fs::create_directories(c);
             // Mode 0770 gives others nothing; write access for the group is enough for a refusal.
             fs::permissions(c, fs::perms::owner_all | fs::perms::group_all);
         },
         c, PathFault::Kind::Writable, c, true},
        {"a sticky folder others may write on the way",
         [&] {
             fs::create_directories(c);
             // With the sticky bit, users cannot rename or remove entries that are not theirs, so
             // a folder like this is accepted on the way. /tmp, where these tests work, is
             // normally such a folder.
             fs::permissions(a, fs::perms::all | fs::perms::sticky_bit);
         },
         c,
         PathFault::Kind::None,
         {}},
        {"a missing folder", [&] { fs::create_directories(a); }, c, PathFault::Kind::Missing, b},
        {"a file on the way",
         [&] {
             fs::create_directories(a);
             std::ofstream(b) << "x";
         },
         c, PathFault::Kind::NotFolder, b},
        {"a relative link with .. to own folders",
         [&] {
             fs::create_directories(base_ / "real" / "c");
             fs::create_directories(a);
             // A relative target counts from the folder holding the link: "../real" in a is
             // base_/real, so the walk goes on to base_/real/c.
             fs::create_directory_symlink("../real", b);
         },
         c,
         PathFault::Kind::None,
         {}},
        {"a link through a folder others may write",
         [&] {
             fs::create_directories(base_ / "open" / "c");
             fs::permissions(base_ / "open", fs::perms::all);
             fs::create_directories(a);
             // The fault is expected at base_/open, where the link leads, and not at a/b, where it
             // stands; hence link stays false.
             fs::create_directory_symlink(base_ / "open", b);
         },
         c, PathFault::Kind::Writable, base_ / "open"},
        {"links in a loop",
         [&] {
             fs::create_directories(a);
             // b leads to a/x and a/x back to b, so following them never ends. The place reported
             // is b, the link named in the path asked for.
             fs::create_symlink(a / "x", b);
             fs::create_symlink(b, a / "x");
         },
         c, PathFault::Kind::TooManyLinks, b},
        {"a folder of another user further up",
         [&] {
             fs::create_directories(c);
             ASSERT_EQ(lchown(a.c_str(), kStranger, kStranger), 0);
         },
         c, PathFault::Kind::Foreign, a, false, false, true},
        {"a link of another user",
         [&] {
             fs::create_directories(base_ / "real" / "c");
             fs::create_directories(a);
             fs::create_directory_symlink(base_ / "real", b);
             // lchown changes the link itself, where chown would follow it and give away the real
             // folder. The folder behind it stays this user's, so only the link's owner can cause
             // the fault.
             ASSERT_EQ(lchown(b.c_str(), kStranger, kStranger), 0);
         },
         c, PathFault::Kind::Foreign, b, false, true, true},
        {"the folder itself another user's",
         [&] {
             fs::create_directories(c);
             ASSERT_EQ(lchown(c.c_str(), kStranger, kStranger), 0);
         },
         c, PathFault::Kind::Foreign, c, true, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Skips single cases and not the whole test, so the others also run without root.
        if (k.needs_root && !root) continue;
        // Cases reuse these names, so what the last one left must go first. remove_all deletes
        // links without following them.
        for (const char* p : {"a", "real", "open"}) fs::remove_all(base_ / p);
        k.prepare();
        // New for each case, so no field can carry over from the one before.
        PathFault fault;
        const auto held = platform::OpenTrustedFolder(k.asked.string(), geteuid(), &fault);
        EXPECT_EQ(fault.kind, k.kind);
        EXPECT_EQ(held != nullptr, k.kind == PathFault::Kind::None);
        if (k.kind == PathFault::Kind::None) continue;
        EXPECT_EQ(fault.at, k.at.string());
        EXPECT_EQ(fault.is_folder_itself, k.itself);
        EXPECT_EQ(fault.link, k.link);
        if (k.kind == PathFault::Kind::Foreign) EXPECT_EQ(fault.owner, kStranger);
    }
    // Comes last, when the other cases have already been checked; the skip makes the reduced run
    // visible in the results.
    if (!root) GTEST_SKIP() << "the cases of another user's entries need root";
}

// What the folder held names stays what was checked: a rename of the folder above it and
// another folder put in its place change nothing read, written or made through it.
TEST_F(HeldFolderTest, ARenameAboveTheHeldFolderChangesNothingReachedThroughIt) {
    const fs::path mine = base_ / "p" / "cache", theirs = base_ / "q" / "cache";
    fs::create_directories(mine);
    fs::create_directories(theirs);
    std::ofstream(mine / "f") << "mine";
    std::ofstream(theirs / "f") << "theirs";
    PathFault fault;
    const auto held = platform::OpenTrustedFolder(mine.string(), geteuid(), &fault);
    ASSERT_TRUE(held);
    fs::rename(base_ / "p", base_ / "moved");
    // The path in mine now leads to the other folder, while the held one is at base_/moved/cache.
    fs::rename(base_ / "q", base_ / "p");
    EXPECT_EQ(Read(*held, "f"), "mine");
    ASSERT_EQ(held->MakeFolder("sub", 0700), 0);
    EXPECT_TRUE(fs::is_directory(base_ / "moved" / "cache" / "sub"));
    EXPECT_FALSE(fs::exists(mine / "sub"));
    int fd = -1;
    ASSERT_EQ(held->OpenFile("new", platform::OpenFor::Writing, true, &fd), 0);
    close(fd);
    // A new file is for its owner alone, 0600. With a common umask of 022, a plain request for
    // 0666 would have given 0644.
    EXPECT_EQ(fs::status(base_ / "moved" / "cache" / "new").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(held->RenameDurably("new", "renamed"), 0);
    EXPECT_TRUE(fs::exists(base_ / "moved" / "cache" / "renamed"));
    ASSERT_EQ(held->Remove("f"), 0);
    EXPECT_EQ(Read(*held, "f"), "<none>");
    EXPECT_TRUE(fs::exists(mine / "f"));  // the other folder's file stays
    // A path through the descriptor reaches the held folder, not the one at its old path.
    const std::string through = held->DescriptorPath();
    // An empty path means that none is offered, and then there is nothing to check.
    if (!through.empty()) EXPECT_TRUE(fs::exists(fs::path(through) / "renamed"));
}

// Files are never opened through a link, and a folder in the held one is taken only when
// it is a folder of this user that nobody else may write.
TEST_F(HeldFolderTest, LinksAreNotFollowedAndOnlyOwnClosedFoldersAreEntered) {
    fs::create_directories(base_ / "h");
    fs::create_directories(base_ / "elsewhere");
    std::ofstream(base_ / "elsewhere" / "f") << "elsewhere";
    // The target exists and can be read, so a refusal comes from the link and not from a missing
    // file.
    fs::create_symlink(base_ / "elsewhere" / "f", base_ / "h" / "link");
    fs::create_directory_symlink(base_ / "elsewhere", base_ / "h" / "dirlink");
    fs::create_directory(base_ / "h" / "open");
    fs::permissions(base_ / "h" / "open", fs::perms::all);
    fs::create_directory(base_ / "h" / "own");
    int error = 0;
    const auto held = platform::HeldFolder::Open((base_ / "h").string(), &error);
    ASSERT_TRUE(held);
    int fd = -1;
    // Writing and creating are both asked for, so following the link would put the file elsewhere
    // within reach of a change.
    EXPECT_EQ(held->OpenFile("link", platform::OpenFor::ReadingAndWriting, true, &fd), ELOOP);
    // Only a name directly in the folder is taken; one with a slash and ".." is refused as
    // invalid.
    EXPECT_EQ(held->OpenFile("../elsewhere/f", platform::OpenFor::Reading, false, &fd), EINVAL);
    EXPECT_EQ(held->KindOf("link"), platform::EntryKind::Link);
    EXPECT_FALSE(held->OpenOwnFolder("dirlink", &error));
    // The link counts as what it is, not as the folder it leads to.
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(held->OpenOwnFolder("open", &error));
    EXPECT_EQ(error, EPERM);
    EXPECT_TRUE(held->OpenOwnFolder("own", &error));
    if (geteuid() == 0) {
        // The same folder was accepted just above and only its owner changes, so the EPERM comes
        // from the owner.
        ASSERT_EQ(lchown((base_ / "h" / "own").c_str(), kStranger, kStranger), 0);
        EXPECT_FALSE(held->OpenOwnFolder("own", &error));
        EXPECT_EQ(error, EPERM);
    }
    std::ifstream in(base_ / "elsewhere" / "f");
    std::string text;
    in >> text;
    // The refused open through the link neither emptied nor changed the file behind it.
    EXPECT_EQ(text, "elsewhere");
}

}  // namespace
