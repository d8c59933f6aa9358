// A program split into a watch and a worker ends as its worker does: the worker's exit
// status or its death by a signal, the status the worker says at its end (whatever its
// threads still do), with what it printed; stop signals sent to the watch reach the
// worker, and a watch that is killed takes the worker with it.
#include "platform/os/worker_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/os/stop_signals.h"

namespace {

struct Ended {
    int status = 0;
    std::string said;  // what the program wrote to stdout, to its end
};

// Runs `program` (which calls RunInWorkerProcess first) in a process of its own, its
// stdout (and with `withErrors` its stderr) into a pipe read to its end; `whileItRuns`
// gets its pid once it said "ready", and each further piece it says.
Ended RunProgram(const std::function<void()>& program,
                 const std::function<void(pid_t)>& whileItRuns = nullptr,
                 bool withErrors = false,
                 const std::function<void(pid_t, const std::string&)>& whileItSays = nullptr) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    std::fflush(nullptr);
    const pid_t caller = ::fork();
    if (caller == 0) {
        ::dup2(out[1], 1);
        if (withErrors) ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        program();
        ::_exit(99);
    }
    ::close(out[1]);
    Ended ended;
    char buffer[256];
    bool told = false;
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        ended.said.append(buffer, static_cast<std::size_t>(got));
        if (!told && whileItRuns && ended.said.find("ready\n") != std::string::npos) {
            told = true;
            whileItRuns(caller);
        } else if (told && whileItSays) {
            whileItSays(caller, ended.said);
        }
    }
    ::close(out[0]);
    EXPECT_EQ(::waitpid(caller, &ended.status, 0), caller);
    return ended;
}

// Whether a process has ended: no such pid, or one that is only a zombie.
bool HasEnded(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* afterName = read ? std::strrchr(line, ')') : nullptr;
    return afterName == nullptr || (afterName[1] == ' ' && afterName[2] == 'Z');
}

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

TEST(WorkerProcess, TheCallerEndsAsTheWorkerEnds) {
    // The worker's own exit.
    Ended ended = RunProgram([] {
        if (!platform::RunInWorkerProcess()) ::_exit(98);
        Say(platform::IsWorkerProcess() ? "worker\n" : "not a worker\n");
        std::exit(7);
    });
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), 7);
    EXPECT_EQ(ended.said, "worker\n");

    // The worker's end said while one of its threads still runs: the status it said, and
    // what it printed before, the pipe ended.
    ended = RunProgram([] {
        if (!platform::RunInWorkerProcess()) ::_exit(98);
        std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
        Say("settled\n");
        platform::EndWorker(3);
    });
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), 3);
    EXPECT_EQ(ended.said, "settled\n");

    // A worker killed by a signal: the caller dies by the same one.
    ended = RunProgram([] {
        if (!platform::RunInWorkerProcess()) ::_exit(98);
        ::raise(SIGUSR1);
        ::_exit(97);
    });
    ASSERT_TRUE(WIFSIGNALED(ended.status)) << ended.status;
    EXPECT_EQ(WTERMSIG(ended.status), SIGUSR1);
}

// Each stop signal sent to the caller's pid reaches the worker once; the caller ends with
// the status the worker gives it.
TEST(WorkerProcess, StopSignalsSentToTheCallerReachTheWorker) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const Ended ended = RunProgram(
            [signal] {
                if (!platform::RunInWorkerProcess()) ::_exit(98);
                sigset_t stops;
                sigemptyset(&stops);
                sigaddset(&stops, signal);
                ::sigprocmask(SIG_BLOCK, &stops, nullptr);
                Say("ready\n");
                int got = 0;
                ::sigwait(&stops, &got);
                // A second one would be pending by now if it had been sent twice.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                sigset_t pending;
                ::sigpending(&pending);
                std::printf("got %d%s\n", got, sigismember(&pending, signal) ? " twice" : "");
                std::fflush(stdout);
                std::exit(128 + got);
            },
            [signal](pid_t caller) { ::kill(caller, signal); });
        ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
        EXPECT_EQ(WEXITSTATUS(ended.status), 128 + signal);
        EXPECT_EQ(ended.said, "ready\ngot " + std::to_string(signal) + "\n");
    }
}

// A caller killed (SIGKILL) leaves no worker running on: the worker is killed too.
TEST(WorkerProcess, AKilledCallerTakesItsWorkerWithIt) {
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const Ended ended = RunProgram(
        [&pids] {
            if (!platform::RunInWorkerProcess()) ::_exit(98);
            const pid_t self = ::getpid();
            ::write(pids[1], &self, sizeof self);
            Say("ready\n");
            for (;;) ::pause();
        },
        [](pid_t caller) { ::kill(caller, SIGKILL); });
    ::close(pids[1]);
    ASSERT_TRUE(WIFSIGNALED(ended.status)) << ended.status;
    EXPECT_EQ(WTERMSIG(ended.status), SIGKILL);
    pid_t worker = 0;
    ASSERT_EQ(::read(pids[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
    ::close(pids[0]);
    // The pipe reached its end above once the worker was ending: it is soon gone, or a
    // zombie waiting for whoever took it over to reap it.
    bool workerEnded = HasEnded(worker);
    for (int i = 0; i < 6000 && !workerEnded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workerEnded = HasEnded(worker);
    }
    EXPECT_TRUE(workerEnded);
}

// A program whose stop signals go to a StopSignals watch in its worker: each request
// it takes is said ("stop <signal> <count>"), and it ends at the first SIGTERM request.
// It runs in a process group of its own, for the test to signal the group.
[[noreturn]] void StopTaker(int ignored) {
    ::setpgid(0, 0);
    if (ignored != 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(ignored, &ignore, nullptr);
    }
    if (!platform::RunInWorkerProcess()) ::_exit(98);
    std::atomic<bool> ending{false};
    platform::StopSignals stops;
    if (!stops.Start([&ending](int signal, int count) {
            std::printf("stop %d %d\n", signal, count);
            std::fflush(stdout);
            if (signal == SIGTERM) ending = true;
        }))
        ::_exit(97);
    Say("ready\n");
    while (!ending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stops.Stop(platform::StopSignals::After::kStayHeld);
    std::exit(0);
}

// One signal sent to the whole process group reaches the worker itself and is passed on
// by the watch: one request, not two. SIGTERM to the watch alone, sent once the worker took
// the first, is a second one (it is passed on after the group's copy, and taken after it,
// so a copy counted twice would be said before it).
TEST(WorkerProcess, OneSignalToTheGroupIsOneRequest) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        const std::string first = "stop " + std::to_string(signal) + " 1\n";
        bool marked = false;
        const Ended ended = RunProgram(
            [] { StopTaker(0); },
            [signal](pid_t caller) { ::kill(-caller, signal); }, false,
            [&](pid_t caller, const std::string& said) {
                if (!marked && said.find(first) != std::string::npos) {
                    marked = true;
                    ::kill(caller, SIGTERM);
                }
            });
        ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
        EXPECT_EQ(WEXITSTATUS(ended.status), 0);
        EXPECT_EQ(ended.said, "ready\n" + first + "stop 15 2\n");
    }
}

// A stop signal the program was started with ignored (nohup's SIGHUP) is neither taken by
// the watch nor passed on, and stays ignored in the worker: sent to the watch and to the
// group, it ends nothing and is no request; the next signal is the first request.
TEST(WorkerProcess, ASignalStartedIgnoredStaysIgnoredInBothProcesses) {
    const Ended ended = RunProgram([] { StopTaker(SIGHUP); },
                                   [](pid_t caller) {
                                       ::kill(caller, SIGHUP);
                                       ::kill(-caller, SIGHUP);
                                       // Passed on after any SIGHUP, and taken after one.
                                       ::kill(caller, SIGTERM);
                                   });
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0);
    EXPECT_EQ(ended.said, "ready\nstop 15 1\n");
}

// A worker killed alone (as the kernel's OOM killer kills) before it said its status: the
// watch says which process, by which signal, and what the program set for that moment,
// then ends by the same signal, or with the status the program set once its outcome was
// settled. Without a notice set, the program's name.
TEST(WorkerProcess, AWorkerKilledAloneIsTold) {
    const struct Case {
        const char* name;
        bool notice;
        int status;  // set with the notice; -1 none
    } cases[] = {{"a notice", true, -1}, {"a settled status", true, 5}, {"no notice", false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pids[2];
        ASSERT_EQ(::pipe(pids), 0);
        const Ended ended = RunProgram(
            [&pids, &c] {
                if (!platform::RunInWorkerProcess()) ::_exit(98);
                if (c.notice)
                    platform::SetWorkerKilledNotice("prog: the work", " before it ended: none kept",
                                                    c.status);
                const pid_t self = ::getpid();
                ::write(pids[1], &self, sizeof self);
                Say("ready\n");
                for (;;) ::pause();
            },
            [&pids](pid_t) {
                pid_t worker = 0;
                if (::read(pids[0], &worker, sizeof worker) == static_cast<ssize_t>(sizeof worker))
                    ::kill(worker, SIGKILL);
            },
            true);
        pid_t worker = 0;
        ::close(pids[1]);
        ::close(pids[0]);
        const std::size_t pid = ended.said.find("(pid ");
        ASSERT_NE(pid, std::string::npos) << ended.said;
        worker = std::atoi(ended.said.c_str() + pid + 5);
        EXPECT_GT(worker, 0);
        const std::string subject =
            c.notice ? "prog: the work" : std::string(program_invocation_short_name) + ": its worker process";
        EXPECT_EQ(ended.said, "ready\n" + subject + " (pid " + std::to_string(worker) +
                                  ") was ended by SIGKILL" +
                                  (c.notice ? " before it ended: none kept" : "") + "\n");
        if (c.status >= 0) {
            ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
            EXPECT_EQ(WEXITSTATUS(ended.status), c.status);
        } else {
            ASSERT_TRUE(WIFSIGNALED(ended.status)) << ended.status;
            EXPECT_EQ(WTERMSIG(ended.status), SIGKILL);
        }
    }
}

}  // namespace
