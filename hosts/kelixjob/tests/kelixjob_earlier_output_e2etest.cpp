// A job over an earlier output (an MXF file, an HLS presentation) keeps that
// output byte for byte until the new one is whole: a job whose input is
// refused after the output opened, a job stopped with Ctrl-C half-way and a
// job that cannot replace an earlier file the system keeps (immutable) all
// leave the folder as it was, no lock file and nothing of their own behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

// Every file under the folder, hidden ones too, by its path there, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        files[name] = entry.is_regular_file() ? kelix_test::ReadFile(entry.path().string())
                                              : std::string("<folder>");
    }
    return files;
}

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
    }

    // The job text from `input` to the output of `kind` in the test's folder.
    std::string JobFile(const std::string& input, const OutputKind& kind) {
        const std::string job = folder_.Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job,
            JobText(Input("mov", media + "/" + input) +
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

    // A good earlier output of `kind`, as the folder holds it.
    std::map<std::string, std::string> Earlier(const OutputKind& kind) {
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        std::string report;
        EXPECT_EQ(Run("good.mov", kind, &report), 0) << report;
        return Snapshot(out_);
    }

    static std::string media;
    kelix_test::TempFolder folder_{"kelix_kelixjob_earlier"};
    const std::string out_ = folder_.Join("out");
};

std::string KelixjobEarlierOutput::media;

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
        const std::string job = JobFile("long.mov", kind);
        const std::string log = folder_.Join(std::string(kind.type) + "_report.txt");
        const std::string command =
            "exec env " +
            kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job) + " >" +
            kelix_test::Quote(log) + " 2>&1";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // Under way: its first progress line is out (a second into the loop).
        int status = -1;
        bool ended = false;
        for (int i = 0; i < 1200 && !ended; ++i) {
            if (kelix_test::ReadFile(log).find("status: frame") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = ::waitpid(child, &status, WNOHANG) == child;
        }
        ASSERT_FALSE(ended) << "the job ended before it could be stopped\n"
                            << kelix_test::ReadFile(log);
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
