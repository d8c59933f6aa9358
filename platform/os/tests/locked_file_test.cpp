#include "platform/os/locked_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::file;

class LockedFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/locked_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(LockedFile, ExclusiveOpenCreatesOwnerOnlyAndShutsOutOthers) {
    const std::string path = dir_ + "/a.dat";
    int fd = -1;
    ASSERT_EQ(OpenExclusive(path, &fd), 0);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    int other = -1;
    EXPECT_EQ(OpenExclusive(path, &other), EWOULDBLOCK);
    EXPECT_EQ(OpenSharedRead(path, &other), EWOULDBLOCK);
    // Another process sees the lock too.
    EXPECT_NE(std::system(("flock -n " + path + " true").c_str()), 0);
    Close(fd);
    ASSERT_EQ(OpenSharedRead(path, &other), 0);
    int second = -1;
    ASSERT_EQ(OpenSharedRead(path, &second), 0);
    Close(other);
    Close(second);
}

TEST_F(LockedFile, LinksFoldersAndMissingFilesAreRefused) {
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "x";
    fs::create_symlink(target, dir_ + "/link");
    fs::create_directory(dir_ + "/folder");
    int fd = -1;
    EXPECT_EQ(OpenExclusive(dir_ + "/link", &fd), ELOOP);
    EXPECT_EQ(OpenSharedRead(dir_ + "/link", &fd), ELOOP);
    EXPECT_NE(OpenSharedRead(dir_ + "/folder", &fd), 0);
    EXPECT_EQ(OpenSharedRead(dir_ + "/missing", &fd), ENOENT);

    EntryStatus status;
    ASSERT_EQ(StatusNoFollow(dir_ + "/link", &status), 0);
    EXPECT_FALSE(status.regular);
    ASSERT_EQ(StatusNoFollow(target, &status), 0);
    EXPECT_TRUE(status.regular);
    EXPECT_EQ(status.size, 1u);
    EXPECT_EQ(RemoveFile(dir_ + "/link"), 0);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(RemoveFile(dir_ + "/link"), ENOENT);
}

}  // namespace

// The owner rule every output step keeps: in a folder a group shares without the sticky
// bit (where the system lets every member remove, move and replace any entry), another
// account's file or link is neither removed, renamed nor replaced, and a link counts as
// its own owner's; this account's entries go as asked.
TEST_F(LockedFile, AnotherAccountsEntriesAreNeverRemovedMovedOrReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
    const auto write = [this](const std::string& name, const char* bytes) {
        std::ofstream(dir_ + "/" + name) << bytes;
        return dir_ + "/" + name;
    };
    const std::string theirs = write("theirs.mxf", "theirs");
    const std::string mine = write("mine.mxf", "mine");
    const std::string written = write("mine.mxf.new", "new");
    const std::string link = dir_ + "/link.mxf";
    ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

    std::uint32_t owner = 0;
    EXPECT_EQ(CheckOwnEntry(mine, &owner), 0);
    EXPECT_EQ(CheckOwnEntry(dir_ + "/missing", &owner), 0);
    for (const std::string& path : {theirs, link}) {
        SCOPED_TRACE(path);
        owner = 0;
        EXPECT_EQ(CheckOwnEntry(path, &owner), EPERM);
        EXPECT_EQ(owner, 65534u);
        owner = 0;
        EXPECT_EQ(RemoveOwnEntry(path, &owner), EPERM);
        EXPECT_EQ(owner, 65534u);
        std::string whose;
        EXPECT_EQ(RenameOwnEntry(written, path, &owner, &whose), EPERM);
        EXPECT_EQ(whose, path);
        whose.clear();
        EXPECT_EQ(RenameOwnEntry(path, dir_ + "/moved", &owner, &whose), EPERM);
        EXPECT_EQ(whose, path);
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    }
    EXPECT_FALSE(fs::exists(dir_ + "/moved"));
    std::ifstream in(theirs);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "theirs");
    // The link was not followed: the file it names is as it was.
    std::ifstream named(mine);
    std::string kept((std::istreambuf_iterator<char>(named)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "mine");

    // This account's own: replaced, removed.
    std::string whose;
    EXPECT_EQ(RenameOwnEntry(written, mine, &owner, &whose), 0);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(RemoveOwnEntry(mine), 0);
    EXPECT_EQ(RemoveOwnEntry(mine), ENOENT);

    // A lock another account's killed export left is not taken over; one of its own is.
    const std::string lock = write("clip.mxf.lock", "");
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    int fd = -1;
    EXPECT_EQ(OpenOutputLock(lock, &fd), EPERM);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
    EXPECT_EQ(OpenOutputLock(lock, &fd), 0);
    Close(fd);
}
