/*
 * Exercises the file calls behind safe output replacement: positioned writes, cutting, syncing,
 * renaming over a target and reserving disk room. Each test works in a temporary folder of its
 * own; the full-disk test mounts a small tmpfs over it, so that filling it does not touch the real
 * disk.
 */
#include "platform/os/durable_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/file_io.h"

namespace file = platform::file;

namespace {

class DurableFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kelix-durable-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // Unmounting comes before the removal, as a mount point cannot be removed; MNT_DETACH
        // works even if a failed assertion left a descriptor open there.
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::string ReadBack(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    int OpenForWriting(const std::string& name) const {
        file::OpenMode mode;
        mode.write = true;
        mode.create = true;
        int fd = -1;
        EXPECT_EQ(file::Open(Path(name), mode, &fd), 0);
        // Still -1 if the open failed, which callers check before using it.
        return fd;
    }
    std::uint64_t FreeBytes() const {
        struct statvfs st {};
        EXPECT_EQ(statvfs(folder_.c_str(), &st), 0);
        // f_bavail counts blocks of f_frsize bytes.
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    // A 1 MiB tmpfs of the test's own on the folder.
    void MountSmallDisk() {
        ASSERT_EQ(mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m"), 0)
            << "cannot mount a small tmpfs (the test must run as root): " << errno;
        // Reached only after a successful mount, so TearDown never unmounts something this test
        // did not mount.
        mounted_ = true;
    }
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(DurableFile, WritesAtAPositionCutsAndRenamesOverTheTargetDurably) {
    std::ofstream(Path("target"), std::ios::binary) << "old contents";
    const int fd = OpenForWriting("target.new");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(file::WriteAllAt(fd, "xxxxxxxxxx", 10, 0), 0);
    // Overwrites the first three of ten bytes, giving "newxxxxxxx"; the cut to 3 then leaves
    // "new".
    ASSERT_EQ(file::WriteAllAt(fd, "new", 3, 0), 0);
    ASSERT_EQ(file::SetLength(fd, 3), 0);
    ASSERT_EQ(file::SyncFile(fd), 0);
    ASSERT_EQ(file::Close(fd), 0);
    ASSERT_EQ(file::RenameDurably(Path("target.new"), Path("target")), 0);
    EXPECT_EQ(ReadBack("target"), "new");
    EXPECT_NE(access(Path("target.new").c_str(), F_OK), 0);
    EXPECT_EQ(file::SyncFolder(folder_), 0);
    // Failures come back as error numbers.
    EXPECT_EQ(file::RenameDurably(Path("missing"), Path("target")), ENOENT);
    EXPECT_EQ(file::SyncFolder(Path("missing")), ENOENT);
    EXPECT_EQ(file::SyncFile(-1), EBADF);
}

TEST_F(DurableFile, RoomHeldIsTakenFromTheDiskAndLaterWritesInItSucceedWhenTheDiskIsFull) {
    MountSmallDisk();
    const int held = OpenForWriting("held");
    ASSERT_GE(held, 0);
    const std::uint64_t before = FreeBytes();
    ASSERT_EQ(file::HoldRoom(held, 64 * 1024), 0);
    // At most, not equal: the file system may take more than the bytes asked for.
    EXPECT_LE(FreeBytes(), before - 64 * 1024);
    struct stat st {};
    ASSERT_EQ(fstat(held, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "holding room leaves the length alone";

    // Another file takes the rest of the disk.
    const int filler = OpenForWriting("filler");
    ASSERT_GE(filler, 0);
    // Small blocks let the filler run on until little room is left; the loop ends at the first
    // failed write.
    const std::string block(4096, 'f');
    std::uint64_t at = 0;
    while (file::WriteAllAt(filler, block.data(), block.size(), at) == 0) at += block.size();
    file::Close(filler);
    // The file already holds 64 KiB, so this asks for 448 KiB more than the filled disk can give.
    EXPECT_EQ(file::HoldRoom(held, 512 * 1024), ENOSPC);

    // 60 KiB fits within the 64 KiB held, so the write needs no new room, and the failed larger
    // request must not have cost the earlier hold.
    const std::string contents(60 * 1024, 'i');
    EXPECT_EQ(file::WriteAllAt(held, contents.data(), contents.size(), 0), 0);
    EXPECT_EQ(file::SyncFile(held), 0);
    file::Close(held);
    EXPECT_EQ(ReadBack("held"), contents);
}

}  // namespace
