// kelixjob under nohup and under signals sent to its whole process group: a SIGHUP it was
// started with ignored stays ignored in both its processes (the job finishes, its output
// in place, exit 0, nothing said); one SIGINT sent to the group is one stop (one line, 130,
// nothing put in place); a worker killed alone is told by the watch, which ends non-zero
// with nothing put in place; a second job into a held output names the job that holds it.
// Each job reads its input from a FIFO that gives half the file
// and then waits, so every signal lands while the job waits for its next sample.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "testing/support/folder_snapshot.h"

namespace {

using namespace mudtest;

// Counts the non-overlapping occurrences of `text` in `in`.
int Count(const std::string& in, const std::string& text) {
    int count = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1))
        ++count;
    return count;
}

class KelixjobNohup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = SharedMedia("kelixjob_nohup", [](const std::string& at) {
            // Read as it comes (its index first), for a FIFO to give it in two parts.
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i "
                         "sine=sample_rate=48000 -map 0:v -map 1:a -c:a aac -ac 2 -pix_fmt "
                         "yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -t 8 "
                         "-movflags +faststart " +
                         kelix_test::Quote(at + "/fast.mov")));
        });
    }

    void SetUp() override {
        std::filesystem::create_directories(out_);
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        const std::string job = folder_.Join("job.xml");
        ASSERT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", fifo_, "<timeout>120</timeout>") +
                         Output("mxf", "file://" + out_ + "/x.mxf") +
                         "<muxprofile>H264_AAC</muxprofile>")));
        command_ = "env " + kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job);
    }

    void TearDown() override {
        if (child_ > 0) {
            ::kill(-child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        EndTheWriter();
        if (fifoWriter_ >= 0 && !given_) ::close(fifoWriter_);
    }

    // kelixjob started by /bin/sh as `prefix` + its command, in a process group of its own
    // (the child's id is the group's), its report and stderr into the log; the FIFO then
    // given the first half of the input and held open.
    void Start(const std::string& prefix = "") {
        const std::string line = "exec " + prefix + command_ + " >" + kelix_test::Quote(log_) +
                                 " 2>&1";
        child_ = ::fork();
        if (child_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child_, 0);
        ::setpgid(child_, child_);
        // Opened read-write: the open does not wait for the job's, and the job's reads wait
        // for the rest however much of the first half it has read.
        fifoWriter_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifoWriter_, 0);
        const std::string bytes = kelix_test::ReadFile(media + "/fast.mov");
        half_ = bytes.substr(0, bytes.size() / 2);
        rest_ = bytes.substr(bytes.size() / 2);
        writer_ = std::thread([this] {
            Write(half_);
            halfWritten_ = true;
        });
    }

    // Ends the first half's writer whatever the job read: what it still holds in the FIFO
    // is read away here (the job ended before it read it all).
    void EndTheWriter() {
        if (!writer_.joinable()) return;
        if (!given_) {
            char buffer[1 << 16];
            while (!halfWritten_) {
                pollfd readable{fifoWriter_, POLLIN, 0};
                if (::poll(&readable, 1, 10) > 0)
                    (void)::read(fifoWriter_, buffer, sizeof buffer);
            }
        }
        writer_.join();
    }

    void Write(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t put = ::write(fifoWriter_, bytes.data() + at, bytes.size() - at);
            if (put <= 0) return;
            at += static_cast<std::size_t>(put);
        }
    }

    // The rest of the input, and its end.
    void GiveTheRest() {
        if (writer_.joinable()) writer_.join();
        given_ = true;
        writer_ = std::thread([this] {
            Write(rest_);
            ::close(fifoWriter_);
        });
    }

    // Waits (at most 2 min) until the job's worker waits in a read of the FIFO with the first
    // half written.
    bool WaitingForTheRest() {
        for (int i = 0; i < 12000 && !halfWritten_; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child_), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child_)
                return false;  // ended before it read the first half
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!halfWritten_) return false;
        if (writer_.joinable()) writer_.join();
        for (int i = 0; i < 12000; ++i) {
            for (pid_t pid : kelixjob_test::Family(child_)) {
                const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
                std::error_code error;
                for (const auto& task : std::filesystem::directory_iterator(tasks, error))
                    if (kelix_test::ReadFile(task.path().string() + "/wchan").find("pipe_read") !=
                        std::string::npos)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The worker: kelixjob's one child.
    pid_t Worker() {
        const std::vector<pid_t> family = kelixjob_test::Family(child_);
        return family.size() >= 2 ? family[1] : -1;
    }

    // The exit status, or 1000 + the signal that ended kelixjob.
    int Ended() {
        int status = 0;
        if (::waitpid(child_, &status, 0) != child_) return -1;
        child_ = -1;
        EndTheWriter();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    std::string Log() const { return kelix_test::ReadFile(log_); }
    bool OutputInPlace() const { return std::filesystem::exists(out_ + "/x.mxf"); }

    static std::string media;
    kelix_test::TempFolder folder_{"kelix_kelixjob_nohup"};
    const std::string out_ = folder_.Join("out");
    const std::string fifo_ = folder_.Join("in.fifo");
    const std::string log_ = folder_.Join("log.txt");
    std::string command_;
    std::string half_;
    std::string rest_;
    int fifoWriter_ = -1;
    bool given_ = false;  // the rest given: the writer thread closes the FIFO
    std::atomic<bool> halfWritten_{false};
    std::thread writer_;
    pid_t child_ = -1;
};

std::string KelixjobNohup::media;

// `nohup kelixjob job.xml` sent SIGHUP, to kelixjob and to its whole group (a terminal's
// hang-up, its shell passing it on): ignored by both processes; the job finishes.
TEST_F(KelixjobNohup, ASighupStartedIgnoredLeavesTheJobRunning) {
    Start("nohup ");
    ASSERT_TRUE(WaitingForTheRest()) << Log();
    ASSERT_EQ(::kill(child_, SIGHUP), 0);
    ASSERT_EQ(::kill(-child_, SIGHUP), 0);
    const pid_t worker = Worker();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGHUP), 0);
    GiveTheRest();
    EXPECT_EQ(Ended(), 0) << Log();
    EXPECT_NE(Log().find("result: 0x00000000\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("SIGHUP"), std::string::npos) << Log();
    EXPECT_TRUE(OutputInPlace()) << Log();
    std::string frames;
    ASSERT_EQ(kelix_test::RunCommand("ffprobe -v error -count_frames -select_streams v:0 "
                                     "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                         kelix_test::Quote(out_ + "/x.mxf"),
                                     &frames),
              0);
    EXPECT_EQ(frames, "200\n");
}

// One SIGINT sent to the whole group (kill -INT -- -PGID, as Ctrl-C reaches every process of
// the terminal's job): one stop, said once, 130, nothing put in place.
TEST_F(KelixjobNohup, OneSignalToTheGroupIsOneStop) {
    Start();
    ASSERT_TRUE(WaitingForTheRest()) << Log();
    ASSERT_EQ(::kill(-child_, SIGINT), 0);
    EXPECT_EQ(Ended(), 130) << Log();
    EXPECT_EQ(Count(Log(), "kelixjob: SIGINT"), 1) << Log();
    EXPECT_NE(Log().find("kelixjob: SIGINT: stopping the job; no output is put in place\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("result: 0xB0000004 Generic: aborted"), std::string::npos) << Log();
    EXPECT_FALSE(OutputInPlace()) << Log();
}

// `timeout` sends its signal to kelixjob and then to the whole group: one stop, said once.
// The job waits for the rest of its input, which never comes before the time-out.
TEST_F(KelixjobNohup, TimeoutsTwoSendsAreOneStop) {
    Start("timeout --preserve-status -s INT 3 ");
    EXPECT_EQ(Ended(), 130) << Log();
    EXPECT_EQ(Count(Log(), "kelixjob: SIGINT"), 1) << Log();
    EXPECT_NE(Log().find("kelixjob: SIGINT: stopping the job; no output is put in place\n"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(OutputInPlace()) << Log();
}

// The worker killed alone (as the kernel's OOM killer kills): the watch names it, its
// signal and that no output is put in place, and ends by the same signal.
TEST_F(KelixjobNohup, AWorkerKilledAloneIsToldAndNothingIsPutInPlace) {
    Start();
    ASSERT_TRUE(WaitingForTheRest()) << Log();
    const pid_t worker = Worker();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    EXPECT_EQ(Ended(), 1000 + SIGKILL) << Log();
    EXPECT_NE(Log().find("kelixjob: the job's worker process (pid " + std::to_string(worker) +
                         ") was ended by SIGKILL before the job ended: no output is put in "
                         "place\n"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(OutputInPlace()) << Log();
}

// A second job into the output a running job holds is refused naming the holder as what it
// is: another job, its worker's process.
TEST_F(KelixjobNohup, AnOutputAnotherJobHoldsIsToldAsTheJobs) {
    Start();
    ASSERT_TRUE(WaitingForTheRest()) << Log();
    const pid_t worker = Worker();
    ASSERT_GT(worker, 0);
    // The same output, its input a file of its own.
    const std::string second = folder_.Join("second.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        second, JobText(Input("mov", media + "/fast.mov") +
                        Output("mxf", "file://" + out_ + "/x.mxf") +
                        "<muxprofile>H264_AAC</muxprofile>")));
    std::string said;
    EXPECT_EQ(kelix_test::RunCommand(
                  "timeout 120 env " +
                      kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), second),
                  &said, true),
              1)
        << said;
    EXPECT_NE(said.find("result: 0xB0010019 Socket: output in use by another job: " + out_ +
                        "/x.mxf (held by kelixjob, process " + std::to_string(worker) + ")\n"),
              std::string::npos)
        << said;
    GiveTheRest();
    EXPECT_EQ(Ended(), 0) << Log();
    EXPECT_TRUE(OutputInPlace()) << Log();
}

}  // namespace
