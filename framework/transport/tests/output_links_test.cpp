// Outputs and their locks against links and other accounts: the file writer
// never writes through a link, a target or lock file that is a link is
// refused by name, the lock file gets the outputs' mode, and an account that
// may not open another's lock file is refused with the file and its owner
// named, not let through as if nothing were held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/output_target.h"
#include "framework/transport/seekable_file_reader.h"
#include "framework/transport/seekable_file_writer.h"
#include "framework/transport/tests/seekable_file_test_support.h"
#include "platform/os/account_name.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using QXLibrary::OUTPUTTARGETLOCK;

TEST(OutputLinks, TheFileWriterNeverWritesThroughALink) {
    kelix_test::TempFolder folder("output_links");
    const std::string victim = folder.WriteFile("victim.bin", "not to be written");
    const std::string link = folder.Join("out.mxf");
    fs::create_symlink(victim, link);
    const std::string dangling = folder.Join("dangling.mxf");
    fs::create_symlink(folder.Join("absent.bin"), dangling);
    for (const std::string& path : {link, dangling}) {
        QXLibrary::SEEKABLEFILEWRITER writer;
        EXPECT_EQ(writer.GetInterface()->Open(kelix_test::FileUrl(path).c_str()),
                  KelixResult::kSocketOutputIsLink)
            << path;
    }
    EXPECT_EQ(kelix_test::ReadFile(victim), "not to be written");
    EXPECT_FALSE(fs::exists(folder.Join("absent.bin")));
    // A reader still reads through one.
    QXLibrary::SEEKABLEFILEREADER reader;
    EXPECT_EQ(reader.GetInterface()->Open(kelix_test::FileUrl(link).c_str()), 0);
}

TEST(OutputLinks, ATargetOrLockFileThatIsALinkIsRefusedByName) {
    kelix_test::TempFolder folder("output_links");
    const std::string victim = folder.WriteFile("victim.bin", "not to be written");
    const std::string target = folder.Join("clip.m3u8");
    OUTPUTTARGETLOCK lock;
    fs::create_symlink(victim, target);
    EXPECT_EQ(lock.Take(target, true), KelixResult::kSocketOutputIsLink);
    EXPECT_EQ(lock.FailureText(), target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".lock")));
    fs::remove(target);
    fs::create_symlink(victim, target + ".lock");
    EXPECT_EQ(lock.Take(target, true), KelixResult::kSocketOutputIsLink);
    EXPECT_EQ(lock.FailureText(), target + ".lock");
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(kelix_test::ReadFile(victim), "not to be written");
}

TEST(OutputLinks, TheLockFileGetsTheOutputsMode) {
    kelix_test::TempFolder folder("output_links");
    const mode_t previous = ::umask(002);
    OUTPUTTARGETLOCK lock;
    const std::int32_t taken = lock.Take(folder.Join("clip.m3u8"), true);
    ::umask(previous);
    ASSERT_EQ(taken, 0);
    struct stat status {};
    ASSERT_EQ(::stat(lock.LockPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    EXPECT_EQ(lock.FailureText(), "");
}

// Take run by another account (a child process that gave up root): its
// result, with the failure text it gave after a tab.
std::string TakeAsOtherAccount(const std::string& target) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string said = "cannot become another account";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            OUTPUTTARGETLOCK lock;
            const std::int32_t result = lock.Take(target, true);
            said = std::to_string(result) + "\t" + lock.FailureText();
        }
        const ssize_t written = ::write(pipe[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

TEST(OutputLinks, AnotherAccountsLockIsCheckedOrRefusedByName) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking another account's part needs root";
    kelix_test::TempFolder folder("output_links");
    fs::permissions(folder.Path(), fs::perms::all);  // a folder every account may write
    const std::string target = folder.Join("clip.m3u8");
    const std::string inUse = std::to_string(KelixResult::kSocketOutputInUse) + "\t" + target;
    // A lock the other account may read is checked: held, it is in use.
    const mode_t previous = ::umask(022);
    OUTPUTTARGETLOCK held;
    ASSERT_EQ(held.Take(target, true), 0);
    ::umask(previous);
    EXPECT_EQ(TakeAsOtherAccount(target), inUse);
    // One it may not open is never taken as nothing to hold.
    ASSERT_EQ(::chmod(held.LockPath().c_str(), 0600), 0);
    EXPECT_EQ(TakeAsOtherAccount(target), std::to_string(KelixResult::kSocketPermissionDenied) +
                                              "\t" + target + ".lock (lock file owned by root)");
    kelix_test::WriteFile(target, "the first export's playlist");
    EXPECT_EQ(TakeAsOtherAccount(target), std::to_string(KelixResult::kSocketPermissionDenied) +
                                              "\t" + target + ".lock (lock file owned by root)");
    // One a killed export of another account left, readable and not held, is not taken
    // over (nor removed): it is named with its owner.
    held.Release();
    kelix_test::WriteFile(target + ".lock", "");
    ASSERT_EQ(::chmod((target + ".lock").c_str(), 0644), 0);
    EXPECT_EQ(TakeAsOtherAccount(target),
              std::to_string(KelixResult::kSocketPermissionDenied) + "\t" + target +
                  ".lock (owned by root, cannot be taken over by another account's export)");
    EXPECT_TRUE(fs::exists(target + ".lock"));
    // Its own account takes it over.
    OUTPUTTARGETLOCK own;
    EXPECT_EQ(own.Take(target, true), 0);
    own.Release();
    EXPECT_FALSE(fs::exists(target + ".lock"));
}

// Another account's link where the output goes is refused naming its owner too.
TEST(OutputLinks, AnotherAccountsLinkIsNamedWithItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
    kelix_test::TempFolder folder("output_links");
    const std::string theirs = folder.WriteFile("theirs.mxf", "theirs");
    const std::string target = folder.Join("clip.mxf");
    fs::create_symlink(theirs, target);
    ASSERT_EQ(::lchown(target.c_str(), 65534, 65534), 0);
    OUTPUTTARGETLOCK lock;
    EXPECT_EQ(lock.Take(target, true), KelixResult::kSocketOutputIsLink);
    EXPECT_EQ(lock.FailureText(), target + " (a link owned by " + platform::AccountName(65534) +
                                      "; nothing is written through one)");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".lock")));
    EXPECT_EQ(kelix_test::ReadFile(theirs), "theirs");
}

// Another account's folder or link at an output's name or at its lock file is named as
// what it is, with its owner, wherever a step meets it: the hold, the file writer's open,
// the end steps' check and the refusal of a step that would replace it. This account's
// own entries and a free name pass the end steps' check.
TEST(OutputLinks, AnotherAccountsFolderOrLinkIsNamedAsWhatItIsWithItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving entries to another account needs root";
    kelix_test::TempFolder folder("output_links");
    const std::string them = platform::AccountName(65534);
    const auto theirs = [](const std::string& path) {
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    };
    // At the lock file's name.
    const std::string target = folder.Join("clip.mxf");
    fs::create_symlink("elsewhere", target + ".lock");
    theirs(target + ".lock");
    OUTPUTTARGETLOCK lock;
    EXPECT_EQ(lock.Take(target, true), KelixResult::kSocketOutputIsLink);
    EXPECT_EQ(lock.FailureText(),
              target + ".lock (a link owned by " + them + "); nothing is written through one");
    fs::remove(target + ".lock");
    fs::create_directory(target + ".lock");
    theirs(target + ".lock");
    EXPECT_EQ(lock.Take(target, true), KelixResult::kSocketOpenFailed);
    EXPECT_EQ(lock.FailureText(),
              target + ".lock (a folder owned by " + them + "): Is a directory");
    // At an output's name, as the file writer opens it.
    const std::string output = folder.MakeFolder("clip_video.mp4");
    theirs(output);
    QXLibrary::SEEKABLEFILEWRITER writer;
    EXPECT_EQ(writer.Open(("file://" + output).c_str()), KelixResult::kSocketOpenFailed);
    EXPECT_EQ(writer.FailureText(), output + " (a folder owned by " + them + "): Is a directory");
    // The end steps' check and a refused replacement.
    const std::string link = folder.Join("clip.m3u8");
    fs::create_symlink("elsewhere", link);
    theirs(link);
    const std::string file = folder.WriteFile("clip_audio0.m3u8", "theirs");
    theirs(file);
    const std::string mine = folder.WriteFile("clip_audio1.m3u8", "mine");
    std::string text;
    EXPECT_EQ(QXLibrary::CheckStillOwnEntry(link, &text), KelixResult::kSocketPermissionDenied);
    EXPECT_EQ(text, link + " (a link owned by " + them +
                        ", cannot be replaced by another account's export)");
    EXPECT_EQ(QXLibrary::CheckStillOwnEntry(file, &text), KelixResult::kSocketPermissionDenied);
    EXPECT_EQ(text,
              file + " (owned by " + them + ", cannot be replaced by another account's export)");
    EXPECT_EQ(QXLibrary::CheckStillOwnEntry(mine, &text), 0);
    EXPECT_EQ(QXLibrary::CheckStillOwnEntry(folder.Join("none"), &text), 0);
    EXPECT_EQ(QXLibrary::ReplaceEarlierFile(mine, link, &text),
              KelixResult::kSocketPermissionDenied);
    EXPECT_EQ(text, link + " (a link owned by " + them +
                        ", cannot be replaced by another account's export)");
    EXPECT_EQ(fs::read_symlink(link), "elsewhere");
    EXPECT_EQ(kelix_test::ReadFile(mine), "mine");
}

}  // namespace
