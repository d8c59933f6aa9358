// What a stop waits for is said to the process's end, and no call held in the kernel holds
// the program. A stop whose end waits past a second (here the test reader's module holds
// its unloading until the test has seen the notice) says what it waits for, also once the
// job's run is over; a signal that comes after the result says the same. An input on a
// mount whose open, read or close never answers (a FUSE file system made here) leaves that
// call behind, named as what it is, and kelixjob ends at the stop or the input's time-out
// with the status that says whether the output is in place.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "testing/support/folder_snapshot.h"

namespace {

using namespace mudtest;
using kelix_test::Snapshot;

using kelixjob_test::Spawn;

class KelixjobStopWaits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = SharedMedia("kelixjob_stop_waits", [](const std::string& at) {
            const std::string common =
                "-f lavfi -i sine=sample_rate=48000 -map 0:v -map 1:a -c:a aac -ac 2 -pix_fmt "
                "yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -movflags +faststart ";
            // Read as it comes (its index first), so that half of it gives pictures.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 " + common + "-t 8 " +
                         kelix_test::Quote(at + "/clip.mov")));
            // Pictures whose decoding takes seconds: a stop comes while the job runs.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 " + common + "-t 60 " +
                         kelix_test::Quote(at + "/long.mov")));
        });
    }

    void SetUp() override { std::filesystem::create_directories(out_); }

    std::string JobFile(const std::string& input, int timeout = 60) {
        const std::string job = folder_.Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", input, "<timeout>" + std::to_string(timeout) + "</timeout>") +
                         Output("mxf", "file://" + out_ + "/x.mxf") +
                         "<muxprofile>H264_AAC</muxprofile>")));
        return job;
    }

    // kelixjob on the job, its report and stderr into the log; `environment` before it.
    pid_t Start(const std::string& job, const std::string& environment = "") {
        std::filesystem::remove(log_);
        return Spawn("exec env " + environment + " " +
                     kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job) +
                     " >" + kelix_test::Quote(log_) + " 2>&1");
    }

    // Waits until the log holds `text` (false when the job ended first or after 2 min).
    bool WaitFor(pid_t child, const std::string& text) {
        for (int i = 0; i < 12000; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            if (Ended(child)) return Log().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Whether the job has ended (its status then in status_).
    bool Ended(pid_t child) {
        if (status_ != -1) return true;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) != child) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return true;
    }

    // The job's exit status once it ended; -1 when it had not ended after 2 minutes (a
    // hang, not a slow machine: it is then killed).
    int Reap(pid_t child) {
        for (int i = 0; i < 12000 && !Ended(child); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Ended(child)) return status_;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }

    std::string Log() const { return kelix_test::ReadFile(log_); }

    static std::string media;
    kelix_test::TempFolder folder_{"kelix_kelixjob_stop_waits"};
    const std::string out_ = folder_.Join("out");
    const std::string log_ = folder_.Join("log.txt");
    int status_ = -1;
};

std::string KelixjobStopWaits::media;

// The modules' unloading held until the notice is seen: a stop during the run, and a
// signal once the result is out, each say what the process still waits for after the
// job's run (which the watch on the run alone never said); without a signal nothing is
// said. The exit status is the stop's, or the job's own when the signal came too late.
TEST_F(KelixjobStopWaits, AWaitPastASecondIsSaidToTheProcesssEnd) {
    const struct Case {
        const char* name;
        const char* signalAfter;  // the log's text the signal follows; null: none
        int status;
        const char* said;  // null: no notice
    } cases[] = {
        {"a stop during the run", "status: frame", 130,
         "kelixjob: the job is still stopping: waiting for the job to end and the plug-in "
         "modules to unload\n"},
        {"a signal after the result", "result: 0x00000000", 0,
         "kelixjob: the job is still ending: waiting for the job to end and the plug-in "
         "modules to unload\n"},
        {"no signal", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status_ = -1;
        const std::string release = folder_.Join("release");
        std::filesystem::remove(release);
        // The stopped job's input is read at a live pace, so that it still runs when its
        // first progress line is out, however fast the machine decodes.
        const pid_t child = Start(JobFile(media + (c.status == 0 ? "/clip.mov" : "/long.mov")),
                                  "KELIX_TEST_HOLD_UNLOAD=" + kelix_test::Quote(release) +
                                      (c.status == 0 ? "" : " KELIX_TEST_READ_PACE_MS=20"));
        ASSERT_GT(child, 0);
        if (c.signalAfter != nullptr) {
            ASSERT_TRUE(WaitFor(child, c.signalAfter)) << Log();
            ASSERT_EQ(::kill(child, SIGINT), 0);
        }
        const bool said = WaitFor(child, c.said != nullptr ? c.said : "result: 0x00000000");
        EXPECT_TRUE(said) << Log();
        ASSERT_TRUE(kelix_test::WriteFile(release, ""));
        EXPECT_EQ(Reap(child), c.status) << Log();
        if (c.said == nullptr)
            EXPECT_EQ(Log().find("kelixjob: the job is still"), std::string::npos) << Log();
        EXPECT_EQ(Snapshot(out_).count("x.mxf"), c.status == 0 ? 1u : 0u) << Log();
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
    }
}

// A FUSE mount made by the test, whose open, read (of the file's second half) or close
// never answers. Skipped with the reason where no such mount can be made.
class KelixjobHungMount : public KelixjobStopWaits {
protected:
    void SetUp() override {
        KelixjobStopWaits::SetUp();
        if (kelix_test::RunCommand("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0 &&
            kelix_test::RunCommand("/usr/bin/python3 -c 'import fuse' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-fusepy is not installed";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "/dev/fuse cannot be opened here";
    }

    void TearDown() override { Unmount(); }

    // Mounts the clip where its `where` call never answers; false (with the reason) when
    // the mount does not come.
    bool Mount(const std::string& where, std::string* why) {
        Unmount();
        std::filesystem::create_directories(mount_);
        daemonLog_ = folder_.Join("fuse.log");
        daemon_ = Spawn("exec /usr/bin/python3 " +
                        kelix_test::Quote(KELIXJOB_TESTS_DIR "/hung_mount.py") + " " +
                        kelix_test::Quote(media + "/clip.mov") + " " + kelix_test::Quote(mount_) +
                        " " + where + " >" + kelix_test::Quote(daemonLog_) + " 2>&1");
        return AwaitMount(why);
    }

    // Waits for the daemon's mount; false (with the reason) when it ends or does not come.
    bool AwaitMount(std::string* why) {
        for (int i = 0; i < 3000; ++i) {
            if (Mounted()) return true;
            int status = 0;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                *why = "the FUSE mount could not be made: " + kelix_test::ReadFile(daemonLog_);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        *why = "the FUSE mount did not come within 30 s";
        return false;
    }

    // Mounts `folder` as a share whose writes to a file past `limit` bytes never answer;
    // false (with the reason) when the mount does not come.
    bool MountShare(const std::string& folder, int limit, std::string* why) {
        Unmount();
        std::filesystem::create_directories(mount_);
        daemonLog_ = folder_.Join("fuse.log");
        daemon_ = Spawn("exec /usr/bin/python3 " +
                        kelix_test::Quote(KELIXJOB_TESTS_DIR "/hung_share.py") + " " +
                        kelix_test::Quote(folder) + " " + kelix_test::Quote(mount_) + " " +
                        std::to_string(limit) + " >" + kelix_test::Quote(daemonLog_) + " 2>&1");
        return AwaitMount(why);
    }

    bool Mounted() const {
        return kelix_test::ReadFile("/proc/self/mountinfo").find(" " + mount_ + " ") !=
               std::string::npos;
    }

    // Detaches the mount and ends its process: a call still waiting on it then returns
    // (the connection is aborted), and whatever it held goes.
    void Unmount() {
        if (Mounted())
            kelix_test::RunCommand("fusermount -u -z " + kelix_test::Quote(mount_) +
                                   " 2>/dev/null || umount -l " + kelix_test::Quote(mount_));
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
        }
    }

    // Waits (at most 60 s) until a thread of the job (the program or a process it made)
    // waits in the kernel for the mount's answer.
    static bool Hangs(pid_t child) {
        for (int i = 0; i < 6000; ++i) {
            for (pid_t pid : kelixjob_test::Family(child)) {
                const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
                std::error_code error;
                for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                    const std::string at = task.path().string();
                    if (kelix_test::ReadFile(at + "/stack").find("fuse") != std::string::npos ||
                        kelix_test::ReadFile(at + "/wchan").find("request_wait_answer") !=
                            std::string::npos)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    const std::string mount_ = folder_.Join("mount");
    std::string daemonLog_;
    pid_t daemon_ = -1;
};

// A stop, or the input's time-out, ends the job with the call left behind: 130 (or 1 at
// the time-out) with the earlier output as it was; a close that never answers comes after
// the output was put in place: 0 with it whole, the close named as such.
TEST_F(KelixjobHungMount, ACallThatNeverReturnsHoldsNotTheProgram) {
    const struct Case {
        const char* name;
        const char* where;
        int signal;   // 0: none
        int timeout;  // the input's, in seconds
        int status;
    } cases[] = {
        {"open, Ctrl-C", "open", SIGINT, 60, 130},
        {"open, the input's time-out", "open", 0, 2, 1},
        {"read, SIGTERM", "read", SIGTERM, 60, 128 + SIGTERM},
        {"read, the input's time-out", "read", 0, 2, 1},
        {"close", "close", 0, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status_ = -1;
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        ASSERT_TRUE(kelix_test::WriteFile(out_ + "/x.mxf", "the earlier output"));
        std::string why;
        if (!Mount(c.where, &why)) GTEST_SKIP() << why;
        const std::string input = mount_ + "/clip.mov";
        const pid_t child = Start(JobFile(input, c.timeout));
        ASSERT_GT(child, 0);
        if (c.signal != 0) {
            // A busy daemon keeps a call waiting for a moment too: a hung read is looked
            // for only once the open has answered (the job states the input's pictures).
            for (int i = 0; i < 6000 && std::string(c.where) == "read" &&
                            Log().find("dimension: ") == std::string::npos;
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(Hangs(child)) << Log();
            ASSERT_EQ(::kill(child, c.signal), 0);
        }
        EXPECT_EQ(Reap(child), c.status) << Log();
        EXPECT_NE(Log().find("kelixjob: left behind the input " + input + "'s " + c.where +
                             ": it did not return\n"),
                  std::string::npos)
            << Log();
        const auto now = Snapshot(out_);
        ASSERT_EQ(now.size(), 1u) << Log();
        if (c.status == 0) {
            EXPECT_NE(Log().find("result: 0x00000000"), std::string::npos) << Log();
            EXPECT_EQ(kelix_test::RunCommand("ffprobe -v error -count_frames " +
                                             kelix_test::Quote(out_ + "/x.mxf") + " >/dev/null"),
                      0);
        } else {
            EXPECT_EQ(now.at("x.mxf"), "the earlier output") << Log();
        }
        // The call was still held when the program ended; it ends with the mount.
        Unmount();
    }
}

// An output on a share whose writes stop answering once the output has taken its first
// bytes: a stop then waits on that write (the decoder's last pictures wait on it too), and
// the notice names the write and its file, not the decoder. Once the share is gone (its
// mount detached) the job ends stopped, nothing put in place.
TEST_F(KelixjobHungMount, AStopHeldByAnOutputsWriteNamesTheWrite) {
    const std::string shared = folder_.MakeFolder("shared");
    std::string why;
    if (!MountShare(shared, 64 << 10, &why)) GTEST_SKIP() << why;
    const std::string job = folder_.Join("share.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", media + "/clip.mov") + Output("mxf", "file://" + mount_ + "/x.mxf") +
                     "<muxprofile>H264_AAC</muxprofile>")));
    const pid_t child = Start(job);
    ASSERT_GT(child, 0);
    // The share holds a write (its daemon says so), then the stop comes.
    for (int i = 0; i < 12000 && kelix_test::ReadFile(daemonLog_).find("held: ") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(kelix_test::ReadFile(daemonLog_).find("held: "), std::string::npos) << Log();
    ASSERT_TRUE(Hangs(child)) << Log();
    ASSERT_EQ(::kill(child, SIGINT), 0);
    EXPECT_TRUE(WaitFor(child, "kelixjob: the job is still stopping: waiting for a write to " +
                                   mount_ + "/"))
        << Log();
    EXPECT_NE(Log().find(", which has not returned (its disk or share does not answer)\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("waiting for the H.264 decoder's last pictures"), std::string::npos)
        << Log();
    Unmount();
    EXPECT_EQ(Reap(child), 130) << Log();
    EXPECT_EQ(Snapshot(shared).count("x.mxf"), 0u) << Log();
}

}  // namespace
