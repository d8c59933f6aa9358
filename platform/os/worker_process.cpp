#include "platform/os/worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/stop_signals.h"

namespace platform {

namespace {

// The worker's end of the pipe its watch waits on; -1 outside a worker.
int statusPipe = -1;
// The watch's process id, in a worker; 0 elsewhere.
pid_t watchPid = 0;

// What the worker tells its watch over the pipe, each message in one write (at most
// PIPE_BUF bytes, so never split nor mixed with another):
//   'S' status                                   the outcome is settled: end with it
//   'N' has-status status subject-length(2) outcome-length(2) subject outcome
//                                                what to say if a signal ends the worker
constexpr char kSettled = 'S';
constexpr char kNotice = 'N';
constexpr std::size_t kNoticeHead = 7;
constexpr std::size_t kMostNoticeText = PIPE_BUF - kNoticeHead;

struct KilledNotice {
    std::string subject;
    std::string outcome;
    int status = -1;
};

// Ends the watch as the worker ended: its exit status, or a death by the same signal
// (without a core of the watch's own).
[[noreturn]] void EndAsTheWorkerDid(int waitStatus) {
    if (WIFEXITED(waitStatus)) ::_exit(WEXITSTATUS(waitStatus));
    const int signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : SIGKILL;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// A worker ended by a signal before it said its status: said, and ended as the notice
// has it.
[[noreturn]] void EndAfterTheWorker(pid_t worker, int waitStatus, const KilledNotice& notice) {
    if (WIFSIGNALED(waitStatus)) {
        const char* abbreviation = sigabbrev_np(WTERMSIG(waitStatus));
        std::fprintf(stderr, "%s (pid %d) was ended by SIG%s%s\n", notice.subject.c_str(),
                     static_cast<int>(worker), abbreviation ? abbreviation : "?",
                     notice.outcome.c_str());
        std::fflush(stderr);
        if (notice.status >= 0) ::_exit(notice.status);
    }
    EndAsTheWorkerDid(waitStatus);
}

// Takes the whole messages at the front of `said`; true once the worker said its status.
bool TakeMessages(std::string& said, KilledNotice& notice, int& status) {
    for (;;) {
        if (said.size() >= 2 && said[0] == kSettled) {
            status = static_cast<unsigned char>(said[1]);
            return true;
        }
        if (said.size() < kNoticeHead || said[0] != kNotice) return false;
        const auto byte = [&said](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(said[at]));
        };
        const std::size_t subject = byte(3) | byte(4) << 8;
        const std::size_t outcome = byte(5) | byte(6) << 8;
        if (said.size() < kNoticeHead + subject + outcome) return false;
        notice.status = said[1] != 0 ? static_cast<int>(byte(2)) : -1;
        notice.subject = said.substr(kNoticeHead, subject);
        notice.outcome = said.substr(kNoticeHead + subject, outcome);
        said.erase(0, kNoticeHead + subject + outcome);
    }
}

// The watch: passes stop signals on and ends once the worker has said its status or ended.
[[noreturn]] void Watch(pid_t worker, int status, int signals) {
    KilledNotice notice;
    notice.subject = std::string(program_invocation_short_name) + ": its worker process";
    std::string said;
    bool statusOpen = true;
    for (;;) {
        pollfd watched[2] = {{signals, POLLIN, 0}, {status, POLLIN, 0}};
        if (::poll(watched, statusOpen ? 2 : 1, -1) < 0 && errno != EINTR) {
            // Nothing left to watch with: the worker's own end is all there is.
            int waitStatus = 0;
            while (::waitpid(worker, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            EndAfterTheWorker(worker, waitStatus, notice);
        }
        if (statusOpen && watched[1].revents != 0) {
            char buffer[PIPE_BUF];
            const ssize_t got = ::read(status, buffer, sizeof buffer);
            if (got > 0) {
                said.append(buffer, static_cast<std::size_t>(got));
                // Settled: the worker may not end (a thread held in the kernel); the watch
                // does.
                int settled = 0;
                if (TakeMessages(said, notice, settled)) ::_exit(settled);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Ended without a word: its exit tells.
                statusOpen = false;
            }
        }
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int signal = static_cast<int>(info.ssi_signo);
            if (signal == SIGCHLD) continue;
            // Passed on naming its sender: one sent to the whole group reached the worker
            // too, and the worker takes the two as one.
            sigval sender{};
            sender.sival_int = SignalSender(info.ssi_code, static_cast<int>(info.ssi_pid));
            ::sigqueue(worker, signal, sender);
        }
        int waitStatus = 0;
        if (::waitpid(worker, &waitStatus, WNOHANG) == worker)
            EndAfterTheWorker(worker, waitStatus, notice);
    }
}

// Closes the descriptors that may be the caller's pipes, sockets or terminal: a close of
// those never waits on a file system (a file on a mount that hangs may: its close is left).
void CloseCallersDescriptors() {
    const int last = static_cast<int>(::sysconf(_SC_OPEN_MAX));
    for (int fd = 0; fd < last && fd < 65536; ++fd) {
        if (fd == statusPipe) continue;
        char link[64];
        char target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = 0;
        if (std::strncmp(target, "pipe:", 5) == 0 || std::strncmp(target, "socket:", 7) == 0 ||
            std::strncmp(target, "/dev/", 5) == 0 || std::strncmp(target, "anon_inode:", 11) == 0)
            ::close(fd);
    }
}

}  // namespace

bool RunInWorkerProcess() {
    if (statusPipe >= 0) return true;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    // A stop signal the program was started with ignored is not blocked: it stays ignored
    // here and, inherited, in the worker.
    sigset_t watched = TakenStopSignals();
    sigaddset(&watched, SIGCHLD);
    sigset_t previous;
    if (::sigprocmask(SIG_BLOCK, &watched, &previous) != 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return false;
    }
    // Children are reaped by the watch, whatever disposition it was started with.
    struct sigaction childDefault {};
    childDefault.sa_handler = SIG_DFL;
    struct sigaction childBefore {};
    ::sigaction(SIGCHLD, &childDefault, &childBefore);
    const int signals = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    const pid_t watch = ::getpid();
    const pid_t worker = signals >= 0 ? ::fork() : -1;
    if (worker < 0) {
        if (signals >= 0) ::close(signals);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::sigaction(SIGCHLD, &childBefore, nullptr);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    if (worker > 0) {
        ::close(pipeEnds[1]);
        Watch(worker, pipeEnds[0], signals);
    }
    // The worker: as the program was, but ended with its watch.
    ::close(pipeEnds[0]);
    ::close(signals);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != watch) ::raise(SIGKILL);
    ::sigaction(SIGCHLD, &childBefore, nullptr);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    statusPipe = pipeEnds[1];
    watchPid = watch;
    return true;
}

void SetWorkerKilledNotice(const std::string& subject, const std::string& outcome, int status) {
    if (statusPipe < 0) return;
    const std::string shownSubject = subject.substr(0, kMostNoticeText / 2);
    const std::string shownOutcome = outcome.substr(0, kMostNoticeText / 2);
    std::string message;
    message.push_back(kNotice);
    message.push_back(status >= 0 && status <= 255 ? 1 : 0);
    message.push_back(static_cast<char>(status >= 0 && status <= 255 ? status : 0));
    for (const std::size_t length : {shownSubject.size(), shownOutcome.size()}) {
        message.push_back(static_cast<char>(length & 0xFF));
        message.push_back(static_cast<char>(length >> 8));
    }
    message += shownSubject;
    message += shownOutcome;
    while (::write(statusPipe, message.data(), message.size()) < 0 && errno == EINTR) {
    }
}

int SignalSender(int code, int pid) {
    return code == SI_USER || code == SI_QUEUE || code == SI_TKILL ? pid : 0;
}

bool PassedOnByTheWatch(const siginfo_t& info, int& sender) {
    if (watchPid == 0 || info.si_code != SI_QUEUE || info.si_pid != watchPid) return false;
    sender = info.si_value.sival_int;
    return true;
}

void EndWorker(int status) {
    std::fflush(nullptr);
    CloseCallersDescriptors();
    if (statusPipe >= 0) {
        const char said[2] = {kSettled, static_cast<char>(static_cast<unsigned char>(status))};
        while (::write(statusPipe, said, sizeof said) < 0 && errno == EINTR) {
        }
    }
    ::_exit(status);
}

bool IsWorkerProcess() {
    return statusPipe >= 0;
}

}  // namespace platform
