// A stop never waits on the job's input: Ctrl-C or SIGTERM at moments across the
// sample loop while busy loops share the job's core, during an input's open that
// blocks (a FIFO without a writer) and during a stall (a FIFO that gave half a file
// and is held open) each end the job within seconds, not at the input's time-out or
// when a writer comes, with 128 plus the signal and the earlier output byte for byte.
// An open or read that does not return is left behind and named on stderr; without a
// stop, the input's time-out ends the same waits. libav's own messages stay off stderr.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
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
using Clock = std::chrono::steady_clock;

struct OutputKind {
    const char* type;
    const char* name;
};

const OutputKind kMxf{"mxf", "x.mxf"};
const OutputKind kHls{"hls-fmp4", "clip.m3u8"};

// A stop ends within this: far below the waits it must not make (15 s of an input's
// time-out, a writer that never comes), with room for a loaded machine.
constexpr double kStopLimitSeconds = 5.0;

using kelixjob_test::Spawn;

void End(pid_t child) {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The first processor this test may run on: the job and the busy loops share it.
int SharedCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

class KelixjobStops : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = SharedMedia("kelixjob_stops", [](const std::string& at) {
            const std::string common =
                "-f lavfi -i sine=sample_rate=48000 -map 0:v -map 1:a -c:a aac -ac 2 -pix_fmt "
                "yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast ";
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 " + common + "-t 2 " +
                         kelix_test::Quote(at + "/good.mov")));
            // Pictures whose decoding falls behind the reading on a shared core.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 " + common + "-t 120 " +
                         kelix_test::Quote(at + "/load.mov")));
            // Read as it comes (its index first), for a FIFO to give half of it.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 " + common +
                         "-t 20 -movflags +faststart " + kelix_test::Quote(at + "/fast.mov")));
        });
    }

    std::string JobFile(const std::string& input, const OutputKind& kind,
                        const std::string& more = "") {
        const std::string job = folder_.Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", input, more) +
                         Output(kind.type, "file://" + out_ + "/" + kind.name) +
                         (std::string(kind.type) == "mxf" ? "<muxprofile>H264_AAC</muxprofile>"
                                                          : ""))));
        return job;
    }

    std::string Command(const std::string& job) {
        return "env " + kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job);
    }

    // A good earlier output of `kind`, as the folder holds it.
    std::map<std::string, std::string> Earlier(const OutputKind& kind) {
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        std::string report;
        EXPECT_EQ(kelix_test::RunCommand("timeout 300 " + Command(JobFile(media + "/good.mov",
                                                                          kind)),
                                         &report, true),
                  0)
            << report;
        return Snapshot(out_);
    }

    // kelixjob started (with `prefix`, a taskset say) on the job, its report and stderr
    // into log_.
    pid_t Start(const std::string& job, const std::string& prefix = "") {
        std::filesystem::remove(log_);
        return Spawn("exec " + prefix + Command(job) + " >" + kelix_test::Quote(log_) + " 2>&1");
    }

    // Waits until the log holds `text` (false when the job ended first or after 2 min).
    bool WaitFor(pid_t child, const std::string& text) {
        for (int i = 0; i < 12000; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                reaped_ = status;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The job's exit status once it ended, or -1 when it ran past `limit` seconds (it is
    // then killed); *took the seconds it took.
    int EndsWithin(pid_t child, double limit, double* took) {
        const auto start = Clock::now();
        int status = 0;
        for (;;) {
            if (::waitpid(child, &status, WNOHANG) == child) break;
            if (std::chrono::duration<double>(Clock::now() - start).count() > limit) {
                End(child);
                *took = limit;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        *took = std::chrono::duration<double>(Clock::now() - start).count();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    std::string Log() const { return kelix_test::ReadFile(log_); }

    // Waits (at most 30 s) until a thread of the job (kelixjob or its worker) waits in the
    // kernel at `where` (a FIFO's open waits for its writer at "wait_for_partner", a read
    // at "pipe_read").
    static bool Blocked(pid_t child, const std::string& where) {
        for (int i = 0; i < 3000; ++i) {
            for (pid_t pid : kelixjob_test::Family(child)) {
                const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
                std::error_code error;
                for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                    if (kelix_test::ReadFile(task.path().string() + "/wchan").find(where) !=
                        std::string::npos)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static std::string media;
    kelix_test::TempFolder folder_{"kelix_kelixjob_stops"};
    const std::string out_ = folder_.Join("out");
    const std::string log_ = folder_.Join("log.txt");
    int reaped_ = -1;
};

std::string KelixjobStops::media;

// A stop at moments across the loop (at its first progress line, and 1 and 2.5 s after
// it), while two busy loops share the job's core: the decoder falls behind, and the
// pictures a stop drops hold the input's records.
TEST_F(KelixjobStops, AStopUnderLoadEndsTheLoopAtOnce) {
    const int core = SharedCore();
    const std::string pin = "taskset -c " + std::to_string(core) + " ";
    std::vector<pid_t> busy;
    for (int i = 0; i < 2; ++i) busy.push_back(Spawn("exec " + pin + "sh -c 'while :; do :; done'"));
    const struct Moment {
        const OutputKind* kind;
        int signal;
        int after;  // milliseconds after the first progress line
    } moments[] = {{&kMxf, SIGINT, 0}, {&kMxf, SIGTERM, 2500}, {&kHls, SIGINT, 1000},
                   {&kHls, SIGTERM, 2500}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(std::string(m.kind->type) + " " + sigabbrev_np(m.signal) + " " +
                     std::to_string(m.after) + " ms after the first progress line");
        const auto earlier = Earlier(*m.kind);
        const pid_t child = Start(JobFile(media + "/load.mov", *m.kind), pin);
        ASSERT_GT(child, 0);
        if (!WaitFor(child, "status: frame")) {
            ADD_FAILURE() << "the job ended before it could be stopped\n" << Log();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m.after));
        ASSERT_EQ(::kill(child, m.signal), 0);
        double took = 0;
        const int status = EndsWithin(child, kStopLimitSeconds, &took);
        EXPECT_EQ(status, 128 + m.signal) << "took " << took << " s\n" << Log();
        EXPECT_NE(Log().find("result: 0xB0000004 Generic: aborted"), std::string::npos) << Log();
        EXPECT_TRUE(Snapshot(out_) == earlier) << Log();
    }
    for (pid_t loop : busy) End(loop);
}

// An input that blocks in its open (a FIFO without a writer) or stalls in its reads (a
// FIFO that gave half a file and is held open): a stop ends the job at once, the call
// that blocks is left behind and named, well before the input's time-out (60 s here);
// without a stop the input's time-out (2 s here) ends the job, which then waits no more
// for the blocked call either.
TEST_F(KelixjobStops, AnInputThatBlocksInItsOpenOrItsReadsHoldsNoStop) {
    const struct Case {
        const char* name;
        bool stalls;  // gives half a file first; else no writer comes
        int signal;   // 0: no stop
        int timeout;  // the input's, in seconds
        const char* leftBehind;
    } cases[] = {
        {"open, Ctrl-C", false, SIGINT, 60, "'s open: it did not return"},
        {"open, SIGTERM", false, SIGTERM, 60, "'s open: it did not return"},
        {"open, no stop", false, 0, 2, "'s open: it did not return"},
        {"stall, Ctrl-C", true, SIGINT, 60, "'s read: it did not return"},
        {"stall, no stop", true, 0, 2, "'s read: it did not return"},
    };
    const std::string fast = media + "/fast.mov";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto earlier = Earlier(kMxf);
        const std::string fifo = folder_.Join("in.fifo");
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        pid_t writer = -1;
        if (c.stalls) {
            // Half the file, then the FIFO stays open for longer than the test runs.
            writer = Spawn("exec 3>" + kelix_test::Quote(fifo) + "; head -c " +
                           std::to_string(std::filesystem::file_size(fast) / 2) + " " +
                           kelix_test::Quote(fast) + " >&3; exec sleep 300");
            ASSERT_GT(writer, 0);
        }
        const pid_t child =
            Start(JobFile(fifo, kMxf, "<timeout>" + std::to_string(c.timeout) + "</timeout>"));
        ASSERT_GT(child, 0);
        double took = 0;
        int status = -1;
        if (c.signal != 0) {
            // Blocked: in its open, or past the half file's pictures (read in well under a
            // second; the report reaches the log only at its progress lines) in a read.
            if (c.stalls) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            ASSERT_TRUE(Blocked(child, c.stalls ? "pipe_read" : "wait_for_partner")) << Log();
            ASSERT_EQ(::kill(child, c.signal), 0);
            status = EndsWithin(child, kStopLimitSeconds, &took);
            EXPECT_EQ(status, 128 + c.signal) << "took " << took << " s\n" << Log();
            EXPECT_NE(Log().find("result: 0xB0000004 Generic: aborted"), std::string::npos)
                << Log();
        } else {
            // The time-out's 2 s and the job's own start.
            status = EndsWithin(child, 2 + 3 * kStopLimitSeconds, &took);
            EXPECT_EQ(status, 1) << "took " << took << " s\n" << Log();
            // The result names the input and the setting that gave up on it.
            const std::string said =
                "result: 0xB0180044 Remultiplexer: input pipeline timeout: " + fifo +
                (c.stalls ? ": its next sample did not come within 2 s (the input's <timeout>), "
                            "after "
                          : ": its open did not return within 2 s (the input's <timeout>)\n");
            EXPECT_NE(Log().find(said), std::string::npos) << Log();
        }
        EXPECT_NE(Log().find("kelixjob: left behind the input " + fifo + c.leftBehind),
                  std::string::npos)
            << Log();
        // libav's messages of the half file ("Packet corrupt", "Invalid NAL unit size").
        EXPECT_EQ(Log().find("NAL"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("orrupt"), std::string::npos) << Log();
        EXPECT_TRUE(Snapshot(out_) == earlier) << Log();
        End(writer);
        std::filesystem::remove(fifo);
    }
}

}  // namespace
