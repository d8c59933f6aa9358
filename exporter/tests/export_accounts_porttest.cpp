// HLS exports through exporthost and the installation (build/install) into
// a folder that several accounts share, or where links stand in the names an
// export writes (the MXF target's links: kelixjob_mxf_e2etest.cpp). An export into a target that
// another account's export is writing is refused, whichever account came first, with the target or
// its lock file named; no output is ever written through a link, and a link where an output goes is
// refused by name before anything in the folder changes. The accounts need root (useradd, setpriv;
// CI runs as root); their cases are skipped with a message where they cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exporter/tests/export_host_process.h"
#include "testing/support/other_user.h"
#include "testing/support/ownerless_disk.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exporttest::Contents;
using exporttest::ExpectWhole;
using exporttest::Hold;
using exporttest::Reap;
using exporttest::SizeOf;
using exporttest::WaitUntil;

std::string HostCommand(const std::string& args) {
    return std::string(EXPORTHOST_PROGRAM) +
           " --size 320x180 --rate 25/1 --set ZELRDDScaleFactor=0 --deterministic 1 " + args;
}

// The failure exporthost showed for the export, after its error event's title.
void ExpectShown(int status, const std::string& out, const std::string& text) {
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("error event 3: [ZEL Exporter Error] " + text + "\n"), std::string::npos)
        << text << "\n"
        << out;
}

// Every file under the folder with its bytes (links as "-> target").
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink())
            files[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[path] = kelix_test::ReadFile(path);
    }
    return files;
}

// The process's umask for a scope: the exports started in it make their
// files with it.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Two accounts in one group, and the group's folder (2775, as such folders
// are set up) in a folder every account may enter.
class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making accounts needs root";
        if (kelix_test::RunCommand("command -v setpriv >/dev/null") != 0)
            GTEST_SKIP() << "setpriv (util-linux) is needed to run exports as other accounts";
        group_ = std::make_unique<kelix_test::TestGroup>("kelixshare");
        if (!group_->made()) GTEST_SKIP() << "groupadd cannot make a group here";
        alice_ = std::make_unique<kelix_test::OtherUser>("kelixa", group_.get());
        bob_ = std::make_unique<kelix_test::OtherUser>("kelixb", group_.get());
        if (!alice_->made() || !bob_->made()) GTEST_SKIP() << "useradd cannot make accounts here";
        // The installation and the program must be theirs to run.
        std::string out;
        ASSERT_EQ(kelix_test::RunCommand(
                      AsAccount(*alice_, "test -x " + std::string(EXPORTHOST_PROGRAM)), &out, true),
                  0)
            << "exporthost cannot be run by another account: " << out;
        fs::permissions(top_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        shared_ = top_.MakeFolder("shared");
        ASSERT_EQ(::chown(shared_.c_str(), 0, group_->gid()), 0);
        ASSERT_EQ(::chmod(shared_.c_str(), 02775), 0);
        for (const kelix_test::OtherUser* user : {alice_.get(), bob_.get()}) {
            const std::string home = top_.MakeFolder("home_" + user->name());
            ASSERT_EQ(::chown(home.c_str(), user->uid(), user->gid()), 0);
        }
    }

    // The command run as the account (root when null), with its own home.
    std::string AsAccount(const kelix_test::OtherUser& user, const std::string& command) const {
        return "env HOME=" + kelix_test::Quote(top_.Join("home_" + user.name())) +
               " setpriv --reuid=" + user.name() + " --regid=" + std::to_string(user.gid()) +
               " --init-groups " + command;
    }
    std::string As(const kelix_test::OtherUser* user, const std::string& command) const {
        return user == nullptr ? command : AsAccount(*user, command);
    }

    kelix_test::TempFolder top_{"export_accounts"};
    std::unique_ptr<kelix_test::TestGroup> group_;
    std::unique_ptr<kelix_test::OtherUser> alice_, bob_;
    std::string shared_;
};

// The first export is held still while the second runs: the second is
// refused and changes nothing; the first then finishes whole.
TEST_F(SharedFolder, AnotherAccountsExportIntoAHeldTargetIsRefused) {
    const std::string target = shared_ + "/clip.m3u8";
    const struct Case {
        const char* name;
        const kelix_test::OtherUser* first;
        const kelix_test::OtherUser* second;
        mode_t umask;
        std::string shown;
    } cases[] = {
        {"one account, then the other", alice_.get(), bob_.get(), 002,
         "Socket: output in use by another export: " + target},
        {"the other first", bob_.get(), alice_.get(), 002,
         "Socket: output in use by another export: " + target},
        {"root, then an account", nullptr, alice_.get(), 022,
         "Socket: output in use by another export: " + target},
        // A lock file the second account may not open is not taken as none.
        {"root's own-only lock", nullptr, bob_.get(), 077,
         "Socket: permission denied: " + target + ".lock (lock file owned by root)"},
        {"an account's own-only lock", alice_.get(), bob_.get(), 077,
         "Socket: permission denied: " + target + ".lock (lock file owned by " + alice_->name() +
             ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = top_.Join("first.log");
        pid_t first = -1;
        {
            Umask mask(c.umask);
            first = exporttest::StartCommand(
                As(c.first, HostCommand("--format 1 --length 1500 --export " + target)), log);
        }
        ASSERT_GT(first, 0);
        ASSERT_TRUE(WaitUntil(first, [&] { return SizeOf(shared_ + "/clip_video.mp4") > 0; }))
            << kelix_test::ReadFile(log);
        ASSERT_TRUE(Hold(first)) << "the first export ended before it could be held";
        const auto before = Snapshot(shared_);
        std::string out;
        const int refused = kelix_test::RunCommand(
            As(c.second, HostCommand("--format 1 --length 50 --export " + target)), &out, true);
        EXPECT_EQ(Snapshot(shared_), before);
        ::kill(first, SIGCONT);
        ExpectShown(refused, out, c.shown);

        EXPECT_EQ(Reap(first), 0) << kelix_test::ReadFile(log);
        EXPECT_FALSE(fs::exists(target + ".lock"));
        ExpectWhole(target, 1500);
        // With the first gone, its files are still the first account's: the
        // second does not set them aside (AnotherAccountsFilesInAGroupFolder...);
        // once they are gone, it takes the target over.
        for (const auto& entry : fs::directory_iterator(shared_)) fs::remove_all(entry.path());
        {
            Umask mask(c.umask);
            EXPECT_EQ(kelix_test::RunCommand(
                          As(c.second, HostCommand("--format 1 --length 25 --export " + target)),
                          &out, true),
                      0)
                << out;
        }
        EXPECT_NE(
            kelix_test::ReadFile(shared_ + "/clip_metadata_complete.xml").find("frames=\"25\""),
            std::string::npos);
        for (const auto& entry : fs::directory_iterator(shared_)) fs::remove_all(entry.path());
    }
}

// A team folder with the sticky bit (3775) keeps every account's files to
// their owner. Another account's re-export of the same target cannot remove
// the earlier export's files, so it is refused before anything is written,
// naming the first of them and its owner: no earlier file is cut or written
// into (under umask 002 they are group-writable), and no earlier rendition is
// left beside a new export. The owner's own re-export replaces them all.
TEST_F(SharedFolder, AReExportThatCannotRemoveTheEarlierFilesChangesNothing) {
    ASSERT_EQ(::chmod(shared_.c_str(), 03775), 0);
    Umask mask(002);
    const std::string target = shared_ + "/clip.m3u8";
    const std::string earlier = "--format 1 --length 50 --audio 4,4 --export " + target;
    const std::string again = "--format 1 --length 25 --export " + target;
    const std::string refusal = "Socket: permission denied: " + shared_ + "/";
    const std::string owner =
        " (owned by " + alice_->name() + ", cannot be removed: Operation not permitted)";
    const struct Case {
        const char* name;
        // Files of the earlier export taken away (by root) before the re-export.
        std::vector<std::string> gone;
        const char* named;  // the earlier file the refusal names: the first set aside
    } cases[] = {
        // Its completion record goes first (a claim never outstays the files it claims).
        {"the whole earlier export", {}, "clip_metadata_complete.xml"},
        // Only its further renditions are left: a re-export would leave them
        // beside its own without a word.
        {"only its further renditions",
         {"clip.m3u8", "clip_video.m3u8", "clip_video.mp4", "clip_audio0.m3u8", "clip_audio0.mp4",
          "clip_index.xml", "clip_metadata_initial.xml", "clip_metadata_complete.xml",
          "clip_thumbnail.vtt", "clip_thumbnail_0.jpg"},
         "clip_audio1.m3u8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_EQ(kelix_test::RunCommand(AsAccount(*alice_, HostCommand(earlier)), &out, true), 0)
            << out;
        ASSERT_TRUE(fs::exists(shared_ + "/clip_audio3.mp4")) << out;
        for (const std::string& name : c.gone) fs::remove(shared_ + "/" + name);
        const auto before = Snapshot(shared_);
        const int refused =
            kelix_test::RunCommand(AsAccount(*bob_, HostCommand(again)), &out, true);
        ExpectShown(refused, out, refusal + c.named + owner);
        EXPECT_EQ(Snapshot(shared_), before);
        for (const auto& entry : fs::directory_iterator(shared_)) {
            struct stat status {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, alice_->uid()) << entry.path();
        }
        // The owner's re-export takes the place of every earlier file.
        ASSERT_EQ(kelix_test::RunCommand(AsAccount(*alice_, HostCommand(again)), &out, true), 0)
            << out;
        EXPECT_FALSE(fs::exists(shared_ + "/clip_audio1.m3u8"));
        EXPECT_FALSE(fs::exists(shared_ + "/clip_audio3.mp4"));
        ExpectWhole(target, 25);
        for (const auto& entry : fs::directory_iterator(shared_)) fs::remove_all(entry.path());
    }
}

// A group's folder without the sticky bit (2775) lets every member move every
// file, but an export sets earlier files aside in a folder of its own account
// alone: another account's files there would be lost to their owner (its
// "Permission denied") if that export were killed. Only the account's own
// earlier files are set aside; another account's re-export is refused as in a
// sticky folder, naming the first file and its owner, before anything moves,
// whoever runs it (root too).
TEST_F(SharedFolder, AnotherAccountsFilesInAGroupFolderWithoutTheStickyBitStayTheirs) {
    Umask mask(002);
    const std::string target = shared_ + "/clip.m3u8";
    const std::string earlier = "--format 1 --length 50 --audio 2,2 --export " + target;
    const std::string again = "--format 1 --length 25 --export " + target;
    // The first file to be set aside: the completion record.
    const std::string refused = "Socket: permission denied: " + shared_ +
                                "/clip_metadata_complete.xml (owned by " + alice_->name() +
                                ", cannot be set aside by another account's export)";
    std::string out;
    ASSERT_EQ(kelix_test::RunCommand(AsAccount(*alice_, HostCommand(earlier)), &out, true), 0)
        << out;
    const auto before = Snapshot(shared_);
    const std::vector<const kelix_test::OtherUser*> others = {bob_.get(), nullptr};
    for (const kelix_test::OtherUser* other : others) {
        SCOPED_TRACE(other == nullptr ? "root" : other->name());
        const int status = kelix_test::RunCommand(As(other, HostCommand(again)), &out, true);
        ExpectShown(status, out, refused);
        EXPECT_EQ(Snapshot(shared_), before);
        for (const auto& entry : fs::directory_iterator(shared_)) {
            struct stat status {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, alice_->uid()) << entry.path();
        }
    }
    // The owner's re-export takes the place of every earlier file.
    ASSERT_EQ(kelix_test::RunCommand(AsAccount(*alice_, HostCommand(again)), &out, true), 0) << out;
    EXPECT_FALSE(fs::exists(shared_ + "/clip_audio1.m3u8"));
    ExpectWhole(target, 25);
}

// Another account's file or link put at the target's name while an export runs (the
// group's folder lets a member rename over it) is found by the end steps, as the MXF
// job finds one at its file's name: the export fails (3) naming it and its owner, and
// their entry stays as they left it.
TEST_F(SharedFolder, AnotherAccountsEntryPutAtTheTargetWhileTheExportRunsIsNeverReplaced) {
    Umask mask(002);
    const std::string target = shared_ + "/clip.m3u8";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        const std::string log = top_.Join("export.log");
        const pid_t child = exporttest::StartCommand(
            AsAccount(*alice_, HostCommand("--format 1 --length 250 --export " + target)), log);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(WaitUntil(child, [&] { return SizeOf(shared_ + "/clip_video.mp4") > 0; }))
            << kelix_test::ReadFile(log);
        ASSERT_TRUE(Hold(child)) << "the export ended before it could be held";
        const std::string make = link ? "ln -s elsewhere " + kelix_test::Quote(shared_ + "/t")
                                      : "echo theirs >" + kelix_test::Quote(shared_ + "/t");
        std::string out;
        ASSERT_EQ(
            kelix_test::RunCommand(
                AsAccount(*bob_, "sh -c " + kelix_test::Quote(make + " && mv -fT " +
                                                              kelix_test::Quote(shared_ + "/t") +
                                                              " " + kelix_test::Quote(target))),
                &out, true),
            0)
            << out;
        const auto theirs = Snapshot(shared_).at(target);
        ::kill(child, SIGCONT);
        const int status = Reap(child);
        const std::string said = kelix_test::ReadFile(log);
        ExpectShown(status, said,
                    "Socket: permission denied: " + target + (link ? " (a link " : " (") +
                        "owned by " + bob_->name() +
                        ", cannot be replaced by another account's export)");
        EXPECT_EQ(Snapshot(shared_).at(target), theirs);
        struct stat status_ {};
        ASSERT_EQ(::lstat(target.c_str(), &status_), 0);
        EXPECT_EQ(status_.st_uid, bob_->uid());
        for (const auto& entry : fs::directory_iterator(shared_)) fs::remove_all(entry.path());
    }
}

// A link where an output goes, or as the target or its lock file: the export
// is refused with the link named, before it changes anything in the folder
// or anywhere the link leads.
TEST(ExportLinks, ALinkWhereAnOutputGoesIsRefusedByName) {
    kelix_test::TempFolder folder("export_links");
    const std::string outside = folder.MakeFolder("outside");
    const std::string victim = folder.WriteFile("outside/victim.bin", "not to be written");
    const std::string absent = outside + "/absent.bin";
    const std::string out = folder.MakeFolder("out");
    const std::string target = out + "/clip.m3u8";
    const struct Case {
        const char* name;
        const char* link;
        std::string to;
    } cases[] = {
        {"HLS media file", "clip_video.mp4", victim},
        {"HLS second sound file", "clip_audio1.mp4", victim},
        {"HLS media playlist", "clip_audio0.m3u8", victim},
        {"HLS record", "clip_metadata_complete.xml", victim},
        {"HLS file that is not there yet", "clip_video.mp4", absent},
        {"HLS target", "clip.m3u8", victim},
        {"HLS lock file", "clip.m3u8.lock", victim},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier export's files stand in the folder.
        std::string said;
        ASSERT_EQ(
            kelix_test::RunCommand(
                HostCommand("--format 1 --audio 2,2 --length 25 --export " + target), &said, true),
            0)
            << said;
        const std::string link = out + "/" + c.link;
        fs::remove(link);
        fs::create_symlink(c.to, link);
        const auto before = Snapshot(folder.Path());
        const int status = kelix_test::RunCommand(
            HostCommand("--format 1 --audio 2,2 --length 50 --export " + target), &said, true);
        ExpectShown(status, said, "Socket: output is a link: " + link);
        EXPECT_EQ(Snapshot(folder.Path()), before);
        EXPECT_FALSE(fs::exists(absent));
        for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path());
    }
}

// A shared data disk that keeps no owners (exFAT mounted uid=,umask=0): every entry shows
// the mount's owner, the export's own lock, files and hidden folder too. Root on a disk
// mounted for an account, and an account on root's disk, export, export again over their
// earlier export, and take over what a killed export of theirs left; nothing is left
// behind (no lock file, no hidden folder), and no refusal names an owner.
TEST_F(SharedFolder, OnADiskThatKeepsNoOwnersAnExportsOwnFilesAreItsOwn) {
    const std::string disk = top_.Join("disk");
    const struct Case {
        const char* name;
        std::uint32_t mountOwner;
        const kelix_test::OtherUser* account;  // root when null
    } cases[] = {
        {"root on a disk mounted for an account", alice_->uid(), nullptr},
        {"an account on a disk mounted for root", 0, alice_.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelix_test::OwnerlessDisk mounted(disk, c.mountOwner);
        if (!mounted.MountedOrSaySkipped(c.name)) continue;
        const std::string target = disk + "/clip.m3u8";
        const auto leftBehind = [&] {
            std::string left;
            for (const auto& entry : fs::directory_iterator(disk)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind('.', 0) == 0 || name.find(".lock") != std::string::npos)
                    left += name + " ";
            }
            return left;
        };
        std::string out;
        for (const int frames : {50, 25}) {
            EXPECT_EQ(kelix_test::RunCommand(As(c.account, HostCommand("--format 1 --length " +
                                                                       std::to_string(frames) +
                                                                       " --export " + target)),
                                             &out, true),
                      0)
                << out;
            EXPECT_EQ(out.find("owned by"), std::string::npos) << out;
            ExpectWhole(target, frames);
            EXPECT_EQ(leftBehind(), "") << out;
        }
        // Killed under way: its lock and hidden folder stay, the next export takes them.
        const std::string log = top_.Join("killed.log");
        const pid_t killed = exporttest::StartCommand(
            As(c.account, HostCommand("--format 1 --length 1500 --export " + target)), log);
        ASSERT_GT(killed, 0);
        // Under way once the earlier export's files are set aside in a hidden folder.
        ASSERT_TRUE(WaitUntil(killed, [&] {
            for (const auto& entry : fs::directory_iterator(disk))
                if (entry.path().filename().string().rfind(".clip.", 0) == 0) return true;
            return false;
        })) << kelix_test::ReadFile(log);
        ::kill(killed, SIGKILL);
        Reap(killed);
        EXPECT_EQ(kelix_test::RunCommand(
                      As(c.account, HostCommand("--format 1 --length 25 --export " + target)), &out,
                      true),
                  0)
            << out;
        ExpectWhole(target, 25);
        EXPECT_EQ(leftBehind(), "") << out;
        for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
    }
}

}  // namespace
