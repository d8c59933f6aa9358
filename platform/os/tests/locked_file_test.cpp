#include "platform/os/locked_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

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
