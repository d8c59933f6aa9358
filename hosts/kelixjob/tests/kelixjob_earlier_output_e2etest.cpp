// A job over an earlier output (an MXF file, an HLS presentation) keeps that
// output byte for byte until the new one is whole: a job whose input is
// refused after the output opened, a job stopped with Ctrl-C half-way or at
// its end steps, one signalled twice while it stops, and a job that cannot
// replace an earlier file the system keeps (immutable) all leave the folder as
// it was, no lock file and nothing of their own behind. Its exit status says
// whether its output was put in place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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
using kelix_test::Unfinished;

struct OutputKind {
    const char* type;
    const char* name;  // the output's name in its folder
};

const OutputKind kKinds[] = {{"mxf", "x.mxf"}, {"hls-fmp4", "clip.m3u8"}};

class KelixjobEarlierOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = SharedMedia("kelixjob_earlier_output", [](const std::string& at) {
            const std::string common =
                "-f lavfi -i sine=sample_rate=48000 -map 0:v -map 1:a -c:a aac -ac 2 -pix_fmt "
                "yuv420p -g 25 ";
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 " + common +
                         "-t 2 -c:v libx264 -preset veryfast -bf 0 " +
                         kelix_test::Quote(at + "/good.mov")));
            // Long enough to be stopped half-way.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=160x90:rate=25 " + common +
                         "-t 600 -c:v libx264 -preset ultrafast -bf 0 " +
                         kelix_test::Quote(at + "/long.mov")));
            // A coding the job does not take, found only once the output is open.
            kelix_test::RunCommand(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 " + common +
                                          "-t 2 -c:v libx265 -x265-params log-level=none " +
                                          kelix_test::Quote(at + "/hevc.mov")));
        });
        // Pictures large enough that the end steps after the sample loop take a while.
        endMedia = SharedMedia("kelixjob_end_steps", [](const std::string& at) {
            Shell(Ffmpeg(
                "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=sample_rate=48000 "
                "-map 0:v -map 1:a -c:a aac -ac 2 -pix_fmt yuv420p -g 25 -t 20 -c:v libx264 "
                "-preset ultrafast -bf 0 " +
                kelix_test::Quote(at + "/end.mov")));
        });
    }

    // The job text from `input` (a name in the shared media, or a path) to the
    // output of `kind` in the test's folder.
    std::string JobFile(const std::string& input, const OutputKind& kind) {
        const std::string job = folder_.Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job,
            JobText(Input("mov", input[0] == '/' ? input : media + "/" + input) +
                    Output(kind.type, "file://" + out_ + "/" + kind.name) +
                    (std::string(kind.type) == "mxf" ? "<muxprofile>H264_AAC</muxprofile>" : ""))));
        return job;
    }

    // kelixjob's exit status; its report in *report.
    int Run(const std::string& input, const OutputKind& kind, std::string* report) {
        const std::string job = JobFile(input, kind);
        return kelix_test::RunCommand("timeout 300 env " + kelixjob_test::CommandWithTestPlugins(
                                                               "", folder_.Join("none.json"), job),
                                      report, true);
    }

    // kelixjob started on `input` into the output of `kind`, its report and
    // stderr going to *log.
    pid_t Start(const std::string& input, const OutputKind& kind, std::string* log) {
        const std::string job = JobFile(input, kind);
        *log = folder_.Join(std::string(kind.type) + "_report.txt");
        std::filesystem::remove(*log);
        const std::string command =
            "exec env " +
            kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job) + " >" +
            kelix_test::Quote(*log) + " 2>&1";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    }

    // Waits until the log holds `text`: false when the job ended first (its
    // status in *status) or took more than two minutes.
    static bool WaitFor(pid_t child, const std::string& log, const std::string& text, int* status) {
        for (int i = 0; i < 12000; ++i) {
            if (kelix_test::ReadFile(log).find(text) != std::string::npos) return true;
            if (::waitpid(child, status, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // kelixjob started on the long input into `kind`'s output and under way (its first
    // progress line is out, a second into the loop): its pid, or -1 with a failure added.
    pid_t StartUnderWay(const OutputKind& kind, std::string* log) {
        const pid_t child = Start("long.mov", kind, log);
        if (child <= 0) {
            ADD_FAILURE() << "kelixjob could not be started";
            return -1;
        }
        int status = -1;
        if (!WaitFor(child, *log, "status: frame", &status)) {
            ADD_FAILURE() << "the job ended before it could be stopped\n"
                          << kelix_test::ReadFile(*log);
            return -1;
        }
        return child;
    }

    // A good earlier output of `kind`, as the folder holds it.
    std::map<std::string, std::string> Earlier(const OutputKind& kind) {
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        std::string report;
        EXPECT_EQ(Run("good.mov", kind, &report), 0) << report;
        return Snapshot(out_);
    }

    static std::string media, endMedia;
    kelix_test::TempFolder folder_{"kelix_kelixjob_earlier"};
    const std::string out_ = folder_.Join("out");
};

std::string KelixjobEarlierOutput::media;
std::string KelixjobEarlierOutput::endMedia;

TEST_F(KelixjobEarlierOutput, AJobWhoseInputIsRefusedKeepsTheEarlierOutput) {
    if (!std::filesystem::exists(media + "/hevc.mov")) GTEST_SKIP() << "ffmpeg has no libx265";
    for (const OutputKind& kind : kKinds) {
        SCOPED_TRACE(kind.type);
        const auto earlier = Earlier(kind);
        ASSERT_GT(earlier.size(), 0u);
        std::string report;
        EXPECT_EQ(Run("hevc.mov", kind, &report), 1) << report;
        EXPECT_NE(report.find("result: 0xB018000B"), std::string::npos) << report;
        // Byte for byte, and nothing beside it: no lock, no part of the new output.
        EXPECT_EQ(Snapshot(out_), earlier) << report;
    }
}

// Ctrl-C half-way: kelixjob ends with 130 once it has stopped the job, the
// earlier output as it was.
TEST_F(KelixjobEarlierOutput, AJobStoppedHalfWayKeepsTheEarlierOutput) {
    for (const OutputKind& kind : kKinds) {
        SCOPED_TRACE(kind.type);
        const auto earlier = Earlier(kind);
        std::string log;
        const pid_t child = StartUnderWay(kind, &log);
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(::kill(child, SIGINT), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string report = kelix_test::ReadFile(log);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << report;
        EXPECT_EQ(WEXITSTATUS(status), 130) << report;
        EXPECT_NE(report.find("kelixjob: SIGINT: stopping the job; no output is put in place"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("result: 0xB0000004 Generic: aborted"), std::string::npos) << report;
        EXPECT_EQ(Snapshot(out_), earlier) << report;
    }
}

// A stop signal after the sample loop, while the end steps run (the
// "ending the outputs" line is out): whenever it comes, the exit status and the folder
// agree. Either the stop came in time (128 + the signal, the abort's result,
// the earlier output byte for byte) or it came once the outputs were being put
// in place (0, the new output whole in its place, and no line saying nothing
// was). Tried a few times each, the signal landing where it may.
TEST_F(KelixjobEarlierOutput, AStopAtTheEndStepsEndsWithItsOutputInPlaceOrWithout) {
    for (const OutputKind& kind : kKinds) {
        for (const int signal : {SIGINT, SIGTERM}) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                SCOPED_TRACE(std::string(kind.type) + " " + sigabbrev_np(signal) + " attempt " +
                             std::to_string(attempt));
                const auto earlier = Earlier(kind);
                std::string log;
                const pid_t child = Start(endMedia + "/end.mov", kind, &log);
                ASSERT_GT(child, 0);
                int status = -1;
                const bool ending = WaitFor(child, log, "; ending the outputs\n", &status);
                if (ending) {
                    ASSERT_EQ(::kill(child, signal), 0);
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                }
                const std::string report = kelix_test::ReadFile(log);
                ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << report;
                const auto now = Snapshot(out_);
                EXPECT_EQ(Unfinished(now), std::vector<std::string>{}) << report;
                if (WEXITSTATUS(status) == 0) {
                    EXPECT_TRUE(now.at(kind.name) != earlier.at(kind.name)) << report;
                    EXPECT_NE(report.find("result: 0x00000000\n"), std::string::npos) << report;
                    EXPECT_EQ(report.find("no output is put in place"), std::string::npos)
                        << report;
                    // A signal that came while the job put its outputs in place was
                    // told it came too late, as one that came once the job had ended.
                    const std::size_t told = report.find("kelixjob: SIG");
                    if (told != std::string::npos) {
                        const std::string late = report.substr(told, report.find('\n', told) - told);
                        EXPECT_TRUE(
                            late.find(": too late to stop the job: its outputs are being put "
                                      "in place") != std::string::npos ||
                            late.find(": too late to stop the job: it has ended; kelixjob ends "
                                      "once its modules have unloaded") != std::string::npos)
                            << report;
                    }
                } else {
                    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << report;
                    EXPECT_TRUE(now == earlier) << report;
                    EXPECT_NE(report.find("stopping the job; no output is put in place"),
                              std::string::npos)
                        << report;
                    EXPECT_NE(report.find("result: 0xB0000004 Generic: aborted"), std::string::npos)
                        << report;
                }
            }
        }
    }
}

// A second signal while the job stops (at once after the first, or once it
// said it stops) does not cut its clean-up short: the status of the first,
// the earlier output byte for byte, no file written beside its target, no
// lock file and no hidden folder left.
TEST_F(KelixjobEarlierOutput, ASecondSignalWhileTheJobStopsLetsItEndClean) {
    const struct Case {
        const char* name;
        int first;
        int second;
        bool afterItsWord;  // the second once kelixjob said it stops
    } cases[] = {
        {"SIGINT, SIGTERM at once", SIGINT, SIGTERM, false},
        {"Ctrl-C twice", SIGINT, SIGINT, true},
        {"SIGTERM twice", SIGTERM, SIGTERM, true},
    };
    for (const OutputKind& kind : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.type) + " " + c.name);
            const auto earlier = Earlier(kind);
            std::string log;
            const pid_t child = StartUnderWay(kind, &log);
            ASSERT_GT(child, 0);
            int status = -1;
            ASSERT_EQ(::kill(child, c.first), 0);
            if (c.afterItsWord)
                ASSERT_TRUE(WaitFor(child, log, "stopping the job", &status))
                    << kelix_test::ReadFile(log);
            ASSERT_EQ(::kill(child, c.second), 0);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const std::string report = kelix_test::ReadFile(log);
            ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << report;
            EXPECT_EQ(WEXITSTATUS(status), 128 + c.first) << report;
            EXPECT_NE(report.find("result: 0xB0000004 Generic: aborted"), std::string::npos)
                << report;
            const auto now = Snapshot(out_);
            EXPECT_EQ(Unfinished(now), std::vector<std::string>{}) << report;
            EXPECT_TRUE(now == earlier) << report;
            // Sent before the job could have ended: it was told.
            if (!c.afterItsWord)
                EXPECT_NE(report.find(std::string("kelixjob: SIG") + sigabbrev_np(c.second) +
                                      ": the job is stopping; it ends once its lock files are "
                                      "gone and any earlier outputs back"),
                          std::string::npos)
                    << report;
        }
    }
}

// An earlier file that its folder would let go but the system keeps
// (immutable) refuses the job before anything is written or removed, named.
TEST_F(KelixjobEarlierOutput, AnEarlierFileTheSystemKeepsRefusesTheJobByName) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
    const struct {
        OutputKind kind;
        const char* fixed;
    } cases[] = {{kKinds[0], "x.mxf"}, {kKinds[1], "clip_audio0.m3u8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixed);
        const auto earlier = Earlier(c.kind);
        ASSERT_TRUE(earlier.count(c.fixed)) << c.fixed;
        const std::string fixed = out_ + "/" + c.fixed;
        if (kelix_test::RunCommand("chattr +i " + kelix_test::Quote(fixed) + " 2>/dev/null") != 0)
            GTEST_SKIP() << "the file system takes no immutable flag";
        std::string report;
        const int status = Run("good.mov", c.kind, &report);
        kelix_test::RunCommand("chattr -i " + kelix_test::Quote(fixed));
        EXPECT_EQ(status, 1) << report;
        EXPECT_NE(
            report.find(fixed + " (owned by root, cannot be removed: Operation not permitted)"),
            std::string::npos)
            << report;
        EXPECT_EQ(Snapshot(out_), earlier) << report;
    }
}

}  // namespace
