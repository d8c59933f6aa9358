#include "framework/transport/output_target.h"
#include "platform/os/account_name.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/core/result_codes.h"
#include "testing/support/test_support.h"

namespace {

using QXLibrary::OUTPUTTARGETLOCK;

TEST(OutputTarget, LocalPathsAreThoseTheFileSocketsWrite) {
    // A relative path is taken from the current folder, as the sockets open it.
    const std::string here = std::filesystem::current_path().string();
    const struct {
        const char* url;
        std::string path;
    } cases[] = {
        {"file:///d/clip.m3u8", "/d/clip.m3u8"},
        {"file:///d/clip.m3u8?writebufferbytes=4096", "/d/clip.m3u8"},
        {"file:///d/my%20clip.mxf", "/d/my clip.mxf"},
        {"file:/d/x.mxf", "/d/x.mxf"},
        {"file://localhost/d/x.mxf", "/d/x.mxf"},
        {"/d/x.mxf", "/d/x.mxf"},
        {"relative/x.mxf", here + "/relative/x.mxf"},
        {"ftp://host/d/x.mxf", ""},
        {"qndci://server/news/x.mxf", ""},
        {"file:///d/bad%zz.mxf", ""},
        {"file:///d/a%2Fb.mxf", ""},
        {"file://host/d/x.mxf", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QXLibrary::LocalOutputPath(c.url), c.path) << c.url;
    EXPECT_EQ(QXLibrary::LocalOutputPath(nullptr), "");
    EXPECT_TRUE(QXLibrary::LeavesFoldersMissing("file:///d/x.mxf?createmissingdirs=no"));
    EXPECT_FALSE(QXLibrary::LeavesFoldersMissing("file:///d/x.mxf?createmissingdirs=yes"));
    EXPECT_FALSE(QXLibrary::LeavesFoldersMissing("file:///d/x.mxf"));
}

// A target that names no file of its own is told apart, with what is wrong.
TEST(OutputTarget, NamelessTargets) {
    const struct {
        const char* path;
        const char* said;  // "" for a path that names a file
    } cases[] = {
        {"/d/clip.m3u8", ""},
        {"clip", ""},
        {"/d/.hidden.m3u8", ""},
        {"/d/a.b.mxf", ""},
        {"/d/out/", "its last part (after the last '/') is empty"},
        {"/d/clip.m3u8/", "its last part (after the last '/') is empty"},
        {"", "its last part (after the last '/') is empty"},
        {"/d/.m3u8", "only an extension (\".m3u8\")"},
        {".mxf", "only an extension (\".mxf\")"},
        {"/d/..", "(\"..\") names a folder"},
        {"/d/.", "(\".\") names a folder"},
    };
    for (const auto& c : cases) {
        const std::string text = QXLibrary::NamelessTargetText(c.path);
        if (*c.said == 0)
            EXPECT_EQ(text, "") << c.path;
        else
            EXPECT_NE(text.find(c.said), std::string::npos) << c.path << ": " << text;
    }
}

TEST(OutputTarget, OneHolderAtATimeAndTheLockFileGoesWithTheHold) {
    kelix_test::TempFolder folder("output_target");
    const std::string target = folder.Join("clip.m3u8");
    OUTPUTTARGETLOCK first;
    ASSERT_EQ(first.Take(target, true), 0);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(first.LockPath(), target + ".lock");
    EXPECT_TRUE(std::filesystem::exists(target + ".lock"));

    // Another holder in this process, and one in another process, are refused.
    OUTPUTTARGETLOCK second;
    EXPECT_EQ(second.Take(target, true), KelixResult::kSocketOutputInUse);
    EXPECT_FALSE(second.Held());
    const pid_t child = ::fork();
    if (child == 0) {
        OUTPUTTARGETLOCK other;
        ::_exit(other.Take(target, true) == KelixResult::kSocketOutputInUse ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.Release();
    EXPECT_FALSE(std::filesystem::exists(target + ".lock"));
    EXPECT_EQ(second.Take(target, true), 0);
    EXPECT_TRUE(second.Held());
    second.Release();

    // A lock file a killed holder left behind is taken over.
    kelix_test::WriteFile(target + ".lock", "");
    EXPECT_EQ(first.Take(target, true), 0);
    first.Release();
    EXPECT_FALSE(std::filesystem::exists(target + ".lock"));
}

TEST(OutputTarget, MissingFoldersAndTargetsThatAreNoFileOfOurs) {
    kelix_test::TempFolder folder("output_target");
    OUTPUTTARGETLOCK lock;
    // A missing folder is made, as the file socket would make it.
    const std::string deep = folder.Join("a/b/x.mxf");
    EXPECT_EQ(lock.Take(deep, true), 0);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(std::filesystem::is_directory(folder.Join("a/b")));
    lock.Release();
    // Left missing when the URL asks so: the target's open answers then.
    EXPECT_EQ(lock.Take(folder.Join("c/x.mxf"), false), 0);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(std::filesystem::exists(folder.Join("c")));
    // A device takes any number of writers: nothing is held beside it.
    EXPECT_EQ(lock.Take("/dev/null", true), 0);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(std::filesystem::exists("/dev/null.lock"));
    // A folder that takes no new file (read-only) takes neither the lock file nor
    // the output written beside its target: a target there already is refused as a
    // missing one is, naming the folder, its owner and the cause; it is never
    // written in place.
    const std::string closed = folder.MakeFolder("closed");
    kelix_test::WriteFile(closed + "/there.mxf", "x");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mount("tmpfs", closed.c_str(), "tmpfs", 0, "size=64k"), 0);
        kelix_test::WriteFile(closed + "/there.mxf", "x");
        ASSERT_EQ(::mount(nullptr, closed.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        std::filesystem::permissions(
            closed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    const std::string refused = closed + " (owned by " + platform::AccountName(::geteuid()) +
                                "): no file can be made in this folder (" +
                                (root ? "Read-only file system" : "Permission denied") +
                                "), and an output's lock file (";
    EXPECT_EQ(lock.Take(closed + "/there.mxf", true), KelixResult::kSocketPermissionDenied);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.FailureText(), refused +
                                      "there.mxf.lock) and its new files are made there; "
                                      "there.mxf is not written over in place");
    EXPECT_EQ(kelix_test::ReadFile(closed + "/there.mxf"), "x");
    EXPECT_EQ(lock.Take(closed + "/missing.mxf", true), KelixResult::kSocketPermissionDenied);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.FailureText(), refused + "missing.mxf.lock) and its new files are made there");
    if (root)
        ::umount2(closed.c_str(), MNT_DETACH);
    else
        std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
}

// An earlier file goes only where this user may remove it: in a folder with
// the sticky bit another account's file is refused by name, owner and cause,
// and stays, both when asked and when removed. Nothing else (a link, a
// folder, a missing name) is an earlier file.
TEST(OutputTarget, AnEarlierFileIsRemovedOnlyWhereItsOwnerAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of two accounts need root to be made";
    kelix_test::TempFolder folder("output_target");
    const std::string team = folder.MakeFolder("team");
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(team.c_str(), 01777), 0);
    const std::string theirs = team + "/theirs.mxf";
    ASSERT_TRUE(kelix_test::WriteFile(theirs, "root's"));
    const std::string mine = team + "/mine.mxf";
    ASSERT_TRUE(kelix_test::WriteFile(mine, "nobody's"));
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(theirs.c_str(), (team + "/link.mxf").c_str()), 0);
    std::filesystem::create_directory(team + "/folder.mxf");
    const std::string refusal =
        theirs + " (owned by root, cannot be removed: Operation not permitted)";
    const pid_t child = ::fork();
    if (child == 0) {
        int failed = 0;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        std::string text;
        if (QXLibrary::CheckEarlierFile(theirs, &text) != KelixResult::kSocketPermissionDenied ||
            text != refusal)
            failed |= 1;
        text.clear();
        if (QXLibrary::RemoveEarlierFile(theirs, &text) != KelixResult::kSocketPermissionDenied ||
            text != refusal)
            failed |= 2;
        if (QXLibrary::CheckEarlierFile(mine, &text) != 0 ||
            QXLibrary::RemoveEarlierFile(mine, &text) != 0)
            failed |= 4;
        for (const char* name : {"/link.mxf", "/folder.mxf", "/missing.mxf"})
            if (QXLibrary::CheckEarlierFile(team + name, &text) != 0 ||
                QXLibrary::RemoveEarlierFile(team + name, &text) != 0)
                failed |= 8;
        ::_exit(failed);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: asked, 2: removed, 4: own file, 8: no earlier file";
    EXPECT_EQ(kelix_test::ReadFile(theirs), "root's");
    EXPECT_FALSE(std::filesystem::exists(mine));
    EXPECT_TRUE(std::filesystem::is_symlink(team + "/link.mxf"));
    EXPECT_TRUE(std::filesystem::is_directory(team + "/folder.mxf"));
}

// A file whose folder allows its removal but that cannot go all the same (an
// immutable file; a file with a read-only bind mount on it) is told apart
// when asked, before anything is removed, and a file written beside it does
// not take its place; both refusals name it, and it keeps its bytes. A file
// that can go is replaced in one step by the one written beside it.
TEST(OutputTarget, AnEarlierFileTheSystemKeepsIsRefusedWhenAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +i and mounts need root";
    kelix_test::TempFolder folder("output_target");
    const std::string fixed = folder.WriteFile("fixed.mxf", "earlier");
    const std::string mounted = folder.WriteFile("mounted.mxf", "earlier");
    const std::string loose = folder.WriteFile("loose.mxf", "earlier");
    const std::string written = folder.WriteFile("x.new", "new");
    bool immutable =
        kelix_test::RunCommand("chattr +i " + kelix_test::Quote(fixed) + " 2>/dev/null") == 0;
    bool bound =
        ::mount(mounted.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    struct Undo {
        std::string fixed, mounted;
        ~Undo() {
            kelix_test::RunCommand("chattr -i " + kelix_test::Quote(fixed) + " 2>/dev/null");
            ::umount2(mounted.c_str(), MNT_DETACH);
        }
    } undo{fixed, mounted};
    if (!immutable && !bound) GTEST_SKIP() << "neither an immutable flag nor a bind mount here";
    const struct {
        bool made;
        std::string path;
        std::int32_t code;
        const char* cause;
    } cases[] = {
        {immutable, fixed, KelixResult::kSocketPermissionDenied, "Operation not permitted"},
        {bound, mounted, KelixResult::kSocketOpenFailed, "Device or resource busy"},
    };
    for (const auto& c : cases) {
        if (!c.made) continue;
        SCOPED_TRACE(c.path);
        std::string text;
        EXPECT_EQ(QXLibrary::CheckEarlierFile(c.path, &text), c.code);
        EXPECT_EQ(text, c.path + " (owned by root, cannot be removed: " + c.cause + ")");
        text.clear();
        EXPECT_LT(QXLibrary::ReplaceEarlierFile(written, c.path, &text), 0);
        EXPECT_EQ(text, c.path + " (owned by root, cannot be replaced: " + c.cause + ")");
        EXPECT_EQ(kelix_test::ReadFile(c.path), "earlier");
        EXPECT_EQ(kelix_test::ReadFile(written), "new");
    }
    std::string text;
    EXPECT_EQ(QXLibrary::CheckEarlierFile(loose, &text), 0);
    EXPECT_EQ(QXLibrary::ReplaceEarlierFile(written, loose, &text), 0);
    EXPECT_EQ(kelix_test::ReadFile(loose), "new");
    EXPECT_FALSE(std::filesystem::exists(written));
}

}  // namespace
