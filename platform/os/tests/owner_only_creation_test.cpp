/*
 * Covers two process-wide settings: the file creation mask that OwnerOnlyCreation tightens for its
 * scope, and the soft limit on open descriptors. Each test changes the setting for the whole
 * process and puts the earlier value back.
 */
#include "platform/os/owner_only_creation.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/os/descriptor_limit.h"

namespace fs = std::filesystem;

namespace {

TEST(OwnerOnlyCreation, ASocketBoundMeanwhileIsTheOwnersAndTheMaskComesBack) {
    char pattern[] = "/tmp/kelix-owner-only-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    // Fixes the mask at a known 022, under which a new entry would be open to others, and keeps
    // the earlier one.
    const mode_t before = umask(022);
    const std::string path = (folder / "s.sock").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    {
        platform::OwnerOnlyCreation owner_only;
        // Binding creates the socket's file, with the mask in force at that moment, so it has to
        // happen inside the guard's scope.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    // Nobody but the owner may connect (the owner's own bits depend on the system).
    EXPECT_EQ(info.st_mode & 077, 0u);
    // The mask can be read only by setting it, so this one call restores the first mask and
    // returns the one the guard left.
    EXPECT_EQ(umask(before), 022u);
    close(fd);
    fs::remove_all(folder);
}

TEST(DescriptorLimit, TheSoftLimitAndWhatExhaustionIs) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = 200;
    // The soft limit may not exceed the hard one: with a hard limit of 100, asking for 200 would
    // fail, so 100 is used.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 200) lowered.rlim_cur = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(platform::OpenDescriptorLimit(), lowered.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(platform::IsDescriptorExhaustion(EMFILE));
    EXPECT_TRUE(platform::IsDescriptorExhaustion(ENFILE));
    EXPECT_FALSE(platform::IsDescriptorExhaustion(ENOENT));
    EXPECT_FALSE(platform::IsDescriptorExhaustion(0));
}

}  // namespace
