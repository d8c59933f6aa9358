#include "platform/os/stop_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <thread>

namespace {

// Waits (generously) until the count reaches `wanted`.
bool WaitForCount(const std::atomic<int>& count, int wanted) {
    for (int i = 0; i < 10000 && count.load() < wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count.load() >= wanted;
}

// Every request reaches the handler with its count, the second and third too:
// none ends the program (which then finishes what the first began), and the
// first stays the one received; once the watch has ended they can be kept
// held until the program ends. Run in a child process of its own, so that no
// other test's thread takes the signals.
TEST(StopSignals, RepeatedRequestsAreHandedOverAndNeverEndTheProgram) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> calls{0};
        std::atomic<int> last{0};
        {
            platform::StopSignals stops;
            if (!stops.Start([&](int signal, int count) {
                    last = signal * 100 + count;
                    ++calls;
                }))
                ::_exit(10);
            const int sent[] = {SIGINT, SIGINT, SIGTERM};
            for (int i = 0; i < 3; ++i) {
                ::kill(::getpid(), sent[i]);
                if (!WaitForCount(calls, i + 1)) ::_exit(11);
                if (last != sent[i] * 100 + i + 1) ::_exit(12);
            }
            if (stops.Received() != SIGINT) ::_exit(13);
            // A program about to end keeps them held: a late one changes nothing.
            stops.Stop(platform::StopSignals::After::kStayHeld);
            ::kill(::getpid(), SIGINT);
            ::kill(::getpid(), SIGTERM);
        }
        ::_exit(calls == 3 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop signal the program was started with ignored (nohup ignores SIGHUP) stays ignored:
// it is not among the signals taken, it reaches no handler and ends nothing, while the
// others still stop. Each in a child process of its own.
TEST(StopSignals, ASignalStartedIgnoredStaysIgnored) {
    for (const int ignored : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(ignored));
        const int other = ignored == SIGINT ? SIGTERM : SIGINT;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(ignored, &ignore, nullptr);
            const sigset_t taken = platform::TakenStopSignals();
            if (sigismember(&taken, ignored) || !sigismember(&taken, other)) ::_exit(10);
            std::atomic<int> calls{0};
            std::atomic<int> first{0};
            platform::StopSignals stops;
            if (!stops.Start([&](int signal, int) {
                    int none = 0;
                    first.compare_exchange_strong(none, signal);
                    ++calls;
                }))
                ::_exit(11);
            // The ignored one first: had it been taken, it would be the first call.
            ::kill(::getpid(), ignored);
            ::kill(::getpid(), other);
            if (!WaitForCount(calls, 1)) ::_exit(12);
            if (first != other || stops.Received() != other) ::_exit(13);
            // Still ignored once the watch has ended and the signals act again.
            stops.Stop(platform::StopSignals::After::kAct);
            ::kill(::getpid(), ignored);
            ::_exit(calls == 1 ? 0 : 14);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
