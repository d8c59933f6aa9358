// kelixjob's outputs in a folder a group shares without the sticky bit, where the system
// lets every member remove, move and replace every entry: another account's files under
// an output's names (an MXF file, its ".new", its lock file, a link, a file among an HLS
// export's) are never replaced, moved or removed, by any step of a job (the set-aside,
// the clean-up after a killed job, the put-back after a stopped one): the job is refused
// naming the file and its owner, and the earlier output stays. And a job whose target
// another export holds is told as in use with the target named, never with its input's
// text.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "framework/transport/output_target.h"
#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "platform/os/account_name.h"
#include "testing/support/ownerless_disk.h"

namespace {

using namespace mudtest;
namespace fs = std::filesystem;

constexpr std::uint32_t kOther = 65534;

// Every entry under the folder, hidden ones too, with its bytes ("-> target" for a link).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else
            files[name] = entry.is_regular_file() ? kelix_test::ReadFile(entry.path().string())
                                                  : std::string("<folder>");
    }
    return files;
}

class KelixjobAccounts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = SharedMedia("kelixjob_accounts", [](const std::string& at) {
            const std::string common =
                "-f lavfi -i sine=sample_rate=48000 -map 0:v -map 1:a -c:a aac -ac 2 -pix_fmt "
                "yuv420p -g 25 -c:v libx264 -bf 0 ";
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 " + common +
                         "-t 2 -preset veryfast " + kelix_test::Quote(at + "/good.mov")));
            // Long enough to be killed or stopped under way.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=160x90:rate=25 " + common +
                         "-t 600 -preset ultrafast " + kelix_test::Quote(at + "/long.mov")));
            // A movie cut before its media data (its index first): it opens and gives nothing.
            Shell(Ffmpeg("-i " + kelix_test::Quote(at + "/good.mov") +
                         " -c copy -movflags +faststart " + kelix_test::Quote(at + "/whole.mov")));
            const std::string whole = kelix_test::ReadFile(at + "/whole.mov");
            const std::size_t data = whole.find("mdat");
            ASSERT_NE(data, std::string::npos);
            ASSERT_TRUE(kelix_test::WriteFile(at + "/cut.mov", whole.substr(0, data + 4)));
        });
    }

    void SetUp() override {
        fs::create_directories(out_);
        // A group's folder: members write, no sticky bit.
        ASSERT_EQ(::chmod(out_.c_str(), 02775), 0);
    }

    std::string JobFile(const std::string& input, const std::string& type,
                        const std::string& name) {
        const std::string job = folder_.Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", media + "/" + input) +
                         Output(type, "file://" + out_ + "/" + name) +
                         (type == "mxf" ? "<muxprofile>H264_AAC</muxprofile>" : ""))));
        return job;
    }

    std::string Command(const std::string& input, const std::string& type,
                        const std::string& name) {
        return "env " + kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"),
                                                              JobFile(input, type, name));
    }

    // kelixjob's exit status; its report in *report.
    int Run(const std::string& input, const std::string& type, const std::string& name,
            std::string* report) {
        return kelix_test::RunCommand("timeout 300 " + Command(input, type, name), report, true);
    }

    // kelixjob on the long input, under way (its first progress line out): its pid.
    pid_t StartUnderWay(const std::string& type, const std::string& name, std::string* log) {
        *log = folder_.Join("report.txt");
        fs::remove(*log);
        const std::string command =
            "exec " + Command("long.mov", type, name) + " >" + kelix_test::Quote(*log) + " 2>&1";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 12000; ++i) {
            if (kelix_test::ReadFile(*log).find("status: frame") != std::string::npos) return child;
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the job did not get under way\n" << kelix_test::ReadFile(*log);
        return -1;
    }

    // A good earlier output of the type, as the folder holds it.
    std::map<std::string, std::string> Earlier(const std::string& type, const std::string& name) {
        for (const auto& entry : fs::directory_iterator(out_)) fs::remove_all(entry.path());
        std::string report;
        EXPECT_EQ(Run("good.mov", type, name, &report), 0) << report;
        return Snapshot(out_);
    }

    // A file of the other account in the folder.
    std::string Theirs(const std::string& name, const std::string& bytes) {
        const std::string path = out_ + "/" + name;
        EXPECT_TRUE(kelix_test::WriteFile(path, bytes));
        EXPECT_EQ(::chown(path.c_str(), kOther, kOther), 0);
        return path;
    }

    static std::string Owned(const std::string& path, const char* action) {
        return path + " (owned by " + platform::AccountName(kOther) + ", cannot be " + action +
               " by another account's export)";
    }

    static std::string media;
    kelix_test::TempFolder folder_{"kelix_kelixjob_accounts"};
    const std::string out_ = folder_.Join("out");
};

std::string KelixjobAccounts::media;

// The MXF job asks about every entry it would replace, remove or take over before it
// writes: another account's is refused by name and owner, and the folder stays as it was.
TEST_F(KelixjobAccounts, AnotherAccountsMxfOutputIsNeverReplacedOrRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    const std::string target = out_ + "/clip.mxf";
    const auto mine = [this] { kelix_test::WriteFile(out_ + "/clip.mxf", "mine"); };
    const struct Case {
        const char* name;
        std::function<void()> plant;
        std::string says;
    } cases[] = {
        {"their clip.mxf", [this] { Theirs("clip.mxf", "theirs"); },
         "Socket: permission denied: " + Owned(target, "replaced")},
        {"their clip.mxf.new beside mine",
         [&] {
             mine();
             Theirs("clip.mxf.new", "theirs");
         },
         "Socket: permission denied: " + Owned(target + ".new", "removed")},
        {"their link at clip.mxf into their file",
         [&] {
             const std::string theirs = Theirs("their.mxf", "theirs");
             fs::create_symlink(theirs, target);
             ASSERT_EQ(::lchown(target.c_str(), kOther, kOther), 0);
         },
         "Socket: output is a link: " + target + " (a link owned by " +
             platform::AccountName(kOther) + "; nothing is written through one)"},
        {"their killed job's lock file beside mine",
         [&] {
             mine();
             ASSERT_EQ(::chmod(Theirs("clip.mxf.lock", "").c_str(), 0644), 0);
         },
         "Socket: permission denied: " + Owned(target + ".lock", "taken over")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(out_)) fs::remove_all(entry.path());
        c.plant();
        const auto before = Snapshot(out_);
        std::string report;
        EXPECT_EQ(Run("good.mov", "mxf", "clip.mxf", &report), 1) << report;
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
        EXPECT_EQ(Snapshot(out_), before) << report;
    }
}

// The HLS-MP4 job over its own earlier export with another account's file among the
// target's names (a thumbnail sheet it added): refused by name and owner whether the file
// was there before the job, or added while a job ran that was then killed (the next job's
// clean-up puts the earlier files back and leaves theirs) or stopped (the put-back leaves
// theirs beside the earlier files).
TEST_F(KelixjobAccounts, AnotherAccountsFileAmongAnHlsExportsStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    const std::string sheet = out_ + "/clip_thumbnail_77.jpg";
    const std::string refusal = "Socket: permission denied: " + Owned(sheet, "set aside");
    for (const char* when :
         {"before the job", "while a killed job ran", "while a stopped job ran"}) {
        SCOPED_TRACE(when);
        auto expected = Earlier("hls-fmp4", "clip.m3u8");
        ASSERT_GT(expected.size(), 2u);
        expected["clip_thumbnail_77.jpg"] = "theirs";
        std::string report;
        if (std::string(when) == "before the job") {
            Theirs("clip_thumbnail_77.jpg", "theirs");
        } else {
            std::string log;
            const pid_t child = StartUnderWay("hls-fmp4", "clip.m3u8", &log);
            ASSERT_GT(child, 0);
            Theirs("clip_thumbnail_77.jpg", "theirs");
            const bool killed = std::string(when) == "while a killed job ran";
            int status = 0;
            if (killed) {
                // Its worker too: it holds the lock file until it has gone.
                status = kelixjob_test::KillWholly(child);
            } else {
                ASSERT_EQ(::kill(child, SIGINT), 0);
                ASSERT_EQ(::waitpid(child, &status, 0), child);
            }
            report = kelix_test::ReadFile(log);
            if (!killed) {
                ASSERT_TRUE(WIFEXITED(status)) << report;
                EXPECT_EQ(WEXITSTATUS(status), 130) << report;
                EXPECT_EQ(Snapshot(out_), expected) << report;
            }
        }
        EXPECT_EQ(Run("good.mov", "hls-fmp4", "clip.m3u8", &report), 1) << report;
        EXPECT_NE(report.find(refusal), std::string::npos) << report;
        EXPECT_EQ(Snapshot(out_), expected) << report;
    }
}

// In a folder the job's account cannot write in (another account's 2755 folder), neither
// the lock file nor the output written beside its target can be made. A clip.mxf there
// that the account may write (group-writable), another account's or its own earlier
// output, is never opened and written in place: the job is refused before it writes,
// naming the folder, its owner and why, and the file stays byte for byte (a stopped job
// cannot cut it). The HLS-MP4 job keeps the same rule.
TEST_F(KelixjobAccounts, AJobInAFolderItCannotWriteInIsRefusedAndWritesNothingInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a job as another account needs root";
    if (kelix_test::RunCommand("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv (util-linux) is needed to run a job as another account";
    // The job runs as the other account (nobody); the folder is root's, shared with
    // nobody's group for reading only.
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
    const std::string closed = folder_.Join("closed");
    fs::create_directories(closed);
    ASSERT_EQ(::chown(closed.c_str(), 0, kOther), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 02755), 0);
    const std::string refusal = "Socket: permission denied: " + closed +
                                " (owned by root): no file can be made in this folder "
                                "(Permission denied)";
    const struct Case {
        const char* name;
        const char* type;
        const char* file;
        std::uint32_t owner;
    } cases[] = {
        {"another account's clip.mxf", "mxf", "clip.mxf", 0},
        {"its own earlier clip.mxf", "mxf", "clip.mxf", kOther},
        {"another account's clip.m3u8", "hls-fmp4", "clip.m3u8", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(closed)) fs::remove_all(entry.path());
        const std::string file = closed + "/" + c.file;
        ASSERT_TRUE(kelix_test::WriteFile(file, "an earlier output, whole"));
        ASSERT_EQ(::chown(file.c_str(), c.owner, kOther), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        const std::string job = folder_.Join("job.xml");
        ASSERT_TRUE(kelix_test::WriteFile(
            job,
            JobText(Input("mov", media + "/good.mov") + Output(c.type, "file://" + file) +
                    (std::string(c.type) == "mxf" ? "<muxprofile>H264_AAC</muxprofile>" : ""))));
        const auto before = Snapshot(closed);
        std::string report;
        const int status = kelix_test::RunCommand(
            "timeout 300 setpriv --reuid=" + std::to_string(kOther) +
                " --regid=" + std::to_string(kOther) +
                " --clear-groups env HOME=" + kelix_test::Quote(folder_.Path()) + " " +
                kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job),
            &report, true);
        EXPECT_EQ(status, 1) << report;
        EXPECT_NE(report.find(refusal), std::string::npos) << report;
        EXPECT_EQ(report.find("status: frame"), std::string::npos) << report;
        EXPECT_EQ(Snapshot(closed), before) << report;
    }
}

// Another account's file or link put at an output's name (clip.m3u8, clip.mxf) while
// the job ran, found by the end steps: one owner rule for every output. The job is
// refused (exit 1) naming it and its owner, the entry stays as they left it, and an
// HLS-MP4 job's earlier files come back beside it.
TEST_F(KelixjobAccounts, AnotherAccountsEntryPutAtAnOutputsNameWhileTheJobRanIsNeverReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    const struct Case {
        const char* type;
        const char* name;
        bool link;
    } cases[] = {
        {"hls-fmp4", "clip.m3u8", false},
        {"hls-fmp4", "clip.m3u8", true},
        {"mxf", "clip.mxf", false},
        {"mxf", "clip.mxf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.link ? " link" : " file"));
        auto expected = Earlier(c.type, c.name);
        const std::string target = out_ + "/" + c.name;
        // Held still as soon as it writes (the long input takes it a few seconds), while
        // their entry takes the name as another account's rename would.
        const std::string log = folder_.Join("report.txt");
        fs::remove(log);
        const std::string command =
            "exec " + Command("long.mov", c.type, c.name) + " >" + kelix_test::Quote(log) + " 2>&1";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // The new MXF file beside its target; the new HLS files once the earlier ones
        // (their completion record among them) are set aside.
        const bool mxf = std::string(c.type) == "mxf";
        const std::string written = out_ + (mxf ? "/clip.mxf.new" : "/clip_video.mp4");
        bool writing = false;
        for (int i = 0; i < 120000 && !writing; ++i) {
            std::error_code none;
            writing = fs::file_size(written, none) > 0 && !none &&
                      (mxf || !fs::exists(out_ + "/clip_metadata_complete.xml"));
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(::kill(child, SIGSTOP), 0);
        ASSERT_TRUE(writing) << kelix_test::ReadFile(log);
        const std::string theirs = out_ + "/theirs.tmp";
        if (c.link) {
            fs::create_symlink("elsewhere", theirs);
            ASSERT_EQ(::lchown(theirs.c_str(), kOther, kOther), 0);
            expected[c.name] = "-> elsewhere";
        } else {
            Theirs("theirs.tmp", "theirs");
            expected[c.name] = "theirs";
        }
        ASSERT_EQ(::rename(theirs.c_str(), target.c_str()), 0);
        ASSERT_EQ(::kill(child, SIGCONT), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string report = kelix_test::ReadFile(log);
        ASSERT_TRUE(WIFEXITED(status)) << report;
        EXPECT_EQ(WEXITSTATUS(status), 1) << report;
        // Found at the end steps, or, where the job writes that name again while it runs
        // (an HLS job's playlist), where it opens it: named with its owner either way.
        const std::string owner = "owned by " + platform::AccountName(kOther);
        EXPECT_TRUE(report.find("Socket: permission denied: " + target +
                                (c.link ? " (a link " : " (") + owner +
                                ", cannot be replaced by another account's export)") !=
                        std::string::npos ||
                    (!mxf && report.find(target + (c.link ? " (a link " : " (a file ") + owner +
                                         "): ") != std::string::npos))
            << report;
        // The earlier output's files are back but for the one under their entry, which
        // waits in the hidden folder named by the text.
        const auto now = Snapshot(out_);
        EXPECT_EQ(now.at(c.name), expected.at(c.name)) << report;
        for (const auto& [name, bytes] : expected)
            if (name != c.name && name.find('/') == std::string::npos &&
                name.rfind(".clip.", 0) != 0)
                EXPECT_EQ(now.count(name) ? now.at(name) : "<gone>", bytes) << name;
    }
}

// While another export holds the target, a job is told that, with the target named, and
// not with what its input's end looks like; a cut input with a free target is the input's.
TEST_F(KelixjobAccounts, AHeldTargetAndACutInputAreEachToldAsTheirOwn) {
    const std::string cut = media + "/cut.mov";
    struct Case {
        const char* type;
        const char* name;
        const char* input;
        bool held;
        std::string says;
    };
    // The holder named as the system lists it: this test's process, neither a job nor an
    // export.
    const std::string holder = " (held by " + kelixjob_test::HeldBy() + ")\n";
    const Case cases[] = {
        {"hls-fmp4", "clip.m3u8", "cut.mov", true,
         "result: 0xB0010019 Socket: output in use by another job or export: " + out_ +
             "/clip.m3u8" + holder},
        {"mxf", "clip.mxf", "cut.mov", true,
         "result: 0xB0010019 Socket: output in use by another job or export: " + out_ +
             "/clip.mxf" + holder},
        {"hls-fmp4", "clip.m3u8", "good.mov", true,
         "result: 0xB0010019 Socket: output in use by another job or export: " + out_ +
             "/clip.m3u8" + holder},
        {"hls-fmp4", "clip.m3u8", "cut.mov", false, cut + ": yielded no pictures or sound\n"},
        {"mxf", "clip.mxf", "cut.mov", false, cut + ": yielded no pictures or sound\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input + (c.held ? " held" : ""));
        for (const auto& entry : fs::directory_iterator(out_)) fs::remove_all(entry.path());
        QXLibrary::OUTPUTTARGETLOCK hold;
        if (c.held) ASSERT_EQ(hold.Take(out_ + "/" + c.name, true), 0);
        std::string report;
        EXPECT_EQ(Run(c.input, c.type, c.name, &report), 1) << report;
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
        if (c.held) EXPECT_EQ(report.find(cut), std::string::npos) << report;
    }
}

// A shared data disk that keeps no owners (exFAT mounted uid=,umask=0, as FAT, NTFS through
// FUSE and SMB shares show files): every entry shows the mount's owner, the job's own lock
// and output too. Whether the job runs as root on a disk mounted for another account or as
// another account on root's disk, an MXF and an HLS-MP4 job write their output, replace
// their own earlier one, take over what a killed job of theirs left, and leave nothing
// behind (no lock file, no ".new", no hidden folder).
TEST_F(KelixjobAccounts, OnADiskThatKeepsNoOwnersAJobsOwnFilesAreItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk needs root";
    if (kelix_test::RunCommand("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv (util-linux) is needed to run a job as another account";
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
    const std::string disk = folder_.Join("disk");
    const struct Case {
        const char* name;
        std::uint32_t mountOwner;
        bool asOther;  // the job runs as kOther, else as root
    } cases[] = {
        {"root on a disk mounted for another account", kOther, false},
        {"another account on a disk mounted for root", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelix_test::OwnerlessDisk mounted(disk, c.mountOwner);
        if (!mounted.MountedOrSaySkipped(c.name)) continue;
        for (const char* type : {"mxf", "hls-fmp4"}) {
            SCOPED_TRACE(type);
            const bool mxf = std::string(type) == "mxf";
            const std::string target = disk + (mxf ? "/clip.mxf" : "/clip.m3u8");
            const auto command = [&](const std::string& input) {
                const std::string job = folder_.Join("job.xml");
                EXPECT_TRUE(kelix_test::WriteFile(
                    job,
                    JobText(Input("mov", media + "/" + input) + Output(type, "file://" + target) +
                            (mxf ? "<muxprofile>H264_AAC</muxprofile>" : ""))));
                const std::string as = c.asOther ? "setpriv --reuid=" + std::to_string(kOther) +
                                                       " --regid=" + std::to_string(kOther) +
                                                       " --clear-groups "
                                                 : std::string();
                return as + "env HOME=" + kelix_test::Quote(folder_.Path()) + " " +
                       kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job);
            };
            // Only the output's own names: nothing left beside them.
            const auto leftBehind = [&] {
                std::string left;
                for (const auto& entry : fs::directory_iterator(disk)) {
                    const std::string name = entry.path().filename().string();
                    if (name.rfind('.', 0) == 0 || name.find(".lock") != std::string::npos ||
                        name.find(".new") != std::string::npos)
                        left += name + " ";
                }
                return left;
            };
            for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
            std::string report;
            // The first output, then one over it.
            for (int run = 0; run < 2; ++run) {
                EXPECT_EQ(
                    kelix_test::RunCommand("timeout 300 " + command("good.mov"), &report, true), 0)
                    << report;
                EXPECT_EQ(report.find("owned by"), std::string::npos) << report;
                EXPECT_TRUE(fs::exists(target)) << report;
                EXPECT_EQ(leftBehind(), "") << report;
            }
            const std::string earlier = kelix_test::ReadFile(target);
            // A job killed under way leaves its lock (and its ".new" or hidden folder); the
            // next job takes them over as its own.
            const std::string log = folder_.Join("killed.txt");
            const pid_t child = ::fork();
            if (child == 0) {
                const std::string line =
                    "exec " + command("long.mov") + " >" + kelix_test::Quote(log) + " 2>&1";
                ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ASSERT_GT(child, 0);
            // Under way once its lock is held and it writes: beside the target (MXF), or
            // under the target's names with the earlier files set aside (HLS-MP4).
            const auto writing = [&] {
                if (!fs::exists(target + ".lock")) return false;
                if (mxf) return fs::exists(target + ".new");
                for (const auto& entry : fs::directory_iterator(disk))
                    if (entry.path().filename().string().rfind(".clip.", 0) == 0) return true;
                return false;
            };
            bool underWay = false;
            int status = 0;
            for (int i = 0; i < 30000 && !underWay; ++i) {
                underWay = writing();
                if (underWay || ::waitpid(child, &status, WNOHANG) == child) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Killed outright, its worker too (it holds the lock file until it has gone).
            if (underWay || ::waitpid(child, &status, WNOHANG) == 0)
                status = kelixjob_test::KillWholly(child);
            ASSERT_TRUE(underWay) << kelix_test::ReadFile(log);
            EXPECT_TRUE(fs::exists(target + ".lock"));
            // The killed MXF job wrote beside the earlier output, never into it.
            if (mxf) EXPECT_EQ(kelix_test::ReadFile(target), earlier);
            EXPECT_EQ(kelix_test::RunCommand("timeout 300 " + command("good.mov"), &report, true),
                      0)
                << report;
            EXPECT_EQ(leftBehind(), "") << report;
            for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
        }
    }
}

}  // namespace
