#include "platform/os/entry_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/os/file_io.h"
#include "platform/os/locked_file.h"
#include "testing/support/ownerless_disk.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::file;

constexpr std::uint32_t kOther = 65534;

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class EntryOwner : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/entry_owner_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// Where the file system keeps owners a new file shows this account and its permissions,
// and the probe leaves nothing; another account's file is theirs (root gives it away).
TEST_F(EntryOwner, ADiskThatKeepsOwnersShowsEachEntrysOwner) {
    std::ofstream(dir_ + "/mine") << "x";
    const auto before = Names(dir_);
    NewFileLook look;
    ASSERT_EQ(LookOfNewFiles(dir_, &look), 0);
    EXPECT_EQ(look.owner, static_cast<std::uint32_t>(::geteuid()));
    EXPECT_TRUE(look.keepsPermissions);
    EXPECT_EQ(Names(dir_), before);
    EXPECT_TRUE(IsOwnEntryOwner(dir_ + "/mine", static_cast<std::uint32_t>(::geteuid())));
    EXPECT_EQ(LookOfNewFiles(dir_ + "/missing", &look), ENOENT);
    if (::geteuid() != 0) return;
    std::ofstream(dir_ + "/theirs") << "x";
    ASSERT_EQ(::chown((dir_ + "/theirs").c_str(), kOther, kOther), 0);
    EXPECT_FALSE(IsOwnEntryOwner(dir_ + "/theirs", kOther));
    std::uint32_t owner = 0;
    EXPECT_EQ(CheckOwnEntry(dir_ + "/theirs", &owner), EPERM);
    EXPECT_EQ(owner, kOther);
    EXPECT_EQ(RemoveOwnEntry(dir_ + "/theirs"), EPERM);
}

// What an output's steps do on a disk that keeps no owners, in a child acting as
// `account`: the number of the first failed check, 0 when all hold.
int OutputStepsOnTheDisk(const std::string& disk, uid_t account) {
    if (account != ::geteuid() && (::setgid(account) != 0 || ::setuid(account) != 0)) return 1;
    int failed = 0;
    const auto check = [&failed](int number, bool ok) {
        if (!ok && failed == 0) failed = number;
    };
    const auto before = Names(disk);
    NewFileLook look;
    check(1, LookOfNewFiles(disk, &look) == 0 && look.owner != account && !look.keepsPermissions);
    check(2, Names(disk) == before);
    // The job's own new lock, kept and removed by its own rule.
    const std::string lock = disk + "/clip.mxf.lock";
    int fd = -1;
    check(3, OpenOutputLock(lock, &fd) == 0);
    if (fd >= 0) Close(fd);
    // A lock a killed job left is taken over.
    fd = -1;
    check(4, OpenOutputLock(lock, &fd) == 0);
    std::uint32_t owner = 0;
    check(5, RemoveOwnEntry(lock, &owner) == 0 && !fs::exists(lock));
    if (fd >= 0) Close(fd);
    // Its earlier output and the new one beside it: checked, moved, cut, removed.
    std::ofstream(disk + "/clip.mxf") << "earlier";
    std::ofstream(disk + "/clip.mxf.new") << "new output";
    check(6, CheckOwnEntry(disk + "/clip.mxf", &owner) == 0);
    std::string whose;
    check(7, RenameOwnEntry(disk + "/clip.mxf.new", disk + "/clip.mxf", &owner, &whose) == 0);
    check(8, CutBack(disk + "/clip.mxf", 3) == 0 && fs::file_size(disk + "/clip.mxf") == 3);
    check(9, RemoveOwnEntry(disk + "/clip.mxf", &owner) == 0 && Names(disk) == before);
    return failed;
}

// A shared data disk (exFAT mounted uid=,umask=0): every entry shows the mount's owner, the
// account's own too. The owner is no sign of another account there: the job's lock, its
// earlier output and its new one are its own to take, move, cut and remove, whether the
// account is root on a disk mounted for another or another account on root's disk.
TEST_F(EntryOwner, ADiskThatKeepsNoOwnersLeavesEveryEntryToTheAccount) {
    const struct {
        const char* name;
        std::uint32_t mountOwner;
        uid_t account;
    } cases[] = {
        {"root on a disk mounted for nobody", kOther, 0},
        {"nobody on a disk mounted for root", 0, kOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = dir_ + "/disk";
        kelix_test::OwnerlessDisk mounted(disk, c.mountOwner);
        if (!mounted.MountedOrSaySkipped(c.name)) continue;
        const pid_t child = ::fork();
        if (child == 0) ::_exit(OutputStepsOnTheDisk(disk, c.account));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the first failed check: " << WEXITSTATUS(status);
    }
}

// A job killed between making its named probe and removing it (a disk that makes no
// unnamed files) leaves the probe: the next process to probe that folder removes it, and
// only it: not a probe of a process still running, nor one of another machine sharing the
// disk, nor anything else.
TEST_F(EntryOwner, AProbeAKilledProcessLeftIsTakenAwayByTheNext) {
    const std::string disk = dir_ + "/disk";
    kelix_test::OwnerlessDisk mounted(disk, kOther);
    if (!mounted.MountedOrSaySkipped("a disk mounted for nobody")) return;
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    std::string here = host;
    for (char& c : here)
        if (c == '-') c = '_';
    const std::string left = ".kelix-owner-" + here + "-" + std::to_string(gone) + "-aB3xYz";
    const std::set<std::string> kept = {
        ".kelix-owner-" + here + "-" + std::to_string(::getpid()) + "-q1w2e3",  // running
        ".kelix-owner-elsewhere-" + std::to_string(gone) + "-r4t5y6",          // another machine
        ".kelix-owner-" + here + "-" + std::to_string(gone),                    // not a probe's name
        "clip.mxf"};
    for (const std::string& name : kept) std::ofstream(disk + "/" + name);
    std::ofstream(disk + "/" + left);
    NewFileLook look;
    ASSERT_EQ(LookOfNewFiles(disk, &look), 0);
    EXPECT_EQ(Names(disk), kept);
}

}  // namespace
