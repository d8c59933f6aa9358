/*
 * Checks that folders and files get exactly the permission bits their OthersAccess stands for, and
 * that local sockets report their peer's user and whether they are listening. The fixture works in
 * a temporary folder under a umask of 077, which would strip the bits for others from a plain
 * creation. The socket tests use real AF_UNIX sockets and need no fixture.
 */
#include "platform/os/folder_access.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/local_peer.h"

namespace fs = std::filesystem;
using platform::OthersAccess;

namespace {

class FolderAccess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-access-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        // A restrictive umask must not change what is asked for.
        old_mask_ = umask(077);
    }
    void TearDown() override {
        umask(old_mask_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path base_;
    // The umask belongs to the whole process, so TearDown must put this one back for the tests
    // that follow.
    mode_t old_mask_ = 0;
};

TEST_F(FolderAccess, FoldersAndFilesGetTheModeOfTheirAccess) {
    struct Case {
        OthersAccess access;
        std::uint32_t folder_mode;
        std::uint32_t file_mode;
    } cases[] = {{OthersAccess::None, 0700, 0600},
                 {OthersAccess::Read, 0755, 0644},
                 {OthersAccess::ReadWrite, 0777, 0666}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a new name, since creating an existing folder gives EEXIST, as checked
        // below.
        const fs::path folder = base_ / ("f" + std::to_string(n++));
        // Under the fixture's mask a plain mkdir with 0755 would end as 0755 & ~077 = 0700, so
        // finding 0755 shows that the mask did not decide.
        ASSERT_EQ(platform::CreateFolderWithAccess(folder, c.access), 0);
        auto info = platform::GetAccess(folder);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->folder);
        EXPECT_EQ(info->mode, c.folder_mode);
        EXPECT_EQ(info->owner, platform::CurrentUserId());
        EXPECT_EQ(platform::CreateFolderWithAccess(folder, c.access), EEXIST);

        const fs::path file = folder / "file.xml";
        std::ofstream(file) << "x";
        // The stream made the file with 0666 & ~077 = 0600, so for Read and ReadWrite the mode
        // must really change here.
        ASSERT_EQ(platform::SetAccess(file, c.access), 0);
        info = platform::GetAccess(file);
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->folder);
        EXPECT_EQ(info->mode, c.file_mode);
    }
}

TEST_F(FolderAccess, MissingParentsAreMadeWithTheSameAccess) {
    const fs::path deep = base_ / "a" / "b" / "c";
    ASSERT_EQ(platform::CreateFoldersWithAccess(deep, OthersAccess::Read), 0);
    for (const fs::path& p : {base_ / "a", base_ / "a" / "b", deep}) {
        auto info = platform::GetAccess(p);
        ASSERT_TRUE(info) << p;
        EXPECT_EQ(info->mode, 0755u) << p;
    }
    // Unlike CreateFolderWithAccess, this counts a folder that is already there as success.
    EXPECT_EQ(platform::CreateFoldersWithAccess(deep, OthersAccess::None), 0);
    EXPECT_EQ(platform::GetAccess(deep)->mode, 0755u);  // an existing folder keeps its access

    std::ofstream(base_ / "file") << "x";
    EXPECT_EQ(platform::CreateFoldersWithAccess(base_ / "file" / "below", OthersAccess::Read),
              ENOTDIR);
    EXPECT_FALSE(platform::GetAccess(base_ / "missing"));
}

TEST(LocalPeer, TheOtherEndOfALocalSocketIsThisUser) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // This process made both ends, so the peer's user must be its own.
    const auto peer = platform::LocalPeerUserId(pair[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(*peer, platform::CurrentUserId());
    close(pair[0]);
    close(pair[1]);
    EXPECT_FALSE(platform::LocalPeerUserId(-1));
}

}  // namespace

namespace {

TEST(LocalPeer, OnlyAListeningLocalStreamSocketIsOne) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Family and type are right here, but the socket is connected and never listened.
    EXPECT_FALSE(platform::IsListeningLocalStream(pair[0]));
    close(pair[0]);
    close(pair[1]);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Only the family: the kernel binds an abstract address of its choice.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0);
    // Up to this call the socket differs from a listening one only in its state.
    ASSERT_EQ(listen(listening, 4), 0);
    EXPECT_TRUE(platform::IsListeningLocalStream(listening));
    close(listening);
    const int datagram = socket(AF_UNIX, SOCK_DGRAM, 0);
    // The right family, but datagram sockets have no listening state.
    EXPECT_FALSE(platform::IsListeningLocalStream(datagram));
    close(datagram);
    EXPECT_FALSE(platform::IsListeningLocalStream(-1));
}

}  // namespace
