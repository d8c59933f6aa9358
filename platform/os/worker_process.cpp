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

#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The worker's end of the pipe its watch waits on; -1 outside a worker.
int statusPipe = -1;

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

// The watch: passes stop signals on and ends once the worker has said its status or ended.
[[noreturn]] void Watch(pid_t worker, int status, int signals) {
    bool statusOpen = true;
    for (;;) {
        pollfd watched[2] = {{signals, POLLIN, 0}, {status, POLLIN, 0}};
        if (::poll(watched, statusOpen ? 2 : 1, -1) < 0 && errno != EINTR) {
            // Nothing left to watch with: the worker's own end is all there is.
            int waitStatus = 0;
            while (::waitpid(worker, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            EndAsTheWorkerDid(waitStatus);
        }
        if (statusOpen && watched[1].revents != 0) {
            unsigned char said = 0;
            const ssize_t got = ::read(status, &said, 1);
            // Settled: the worker may not end (a thread held in the kernel); the watch does.
            if (got == 1) ::_exit(said);
            // Ended without a word: its exit tells.
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) statusOpen = false;
        }
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int signal = static_cast<int>(info.ssi_signo);
            if (signal == SIGCHLD) continue;
            // Ctrl-C from the terminal reached the worker itself (one process group).
            if (signal == SIGINT && info.ssi_code == SI_KERNEL) continue;
            ::kill(worker, signal);
        }
        int waitStatus = 0;
        if (::waitpid(worker, &waitStatus, WNOHANG) == worker) EndAsTheWorkerDid(waitStatus);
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
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&watched, signal);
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
    return true;
}

void EndWorker(int status) {
    std::fflush(nullptr);
    CloseCallersDescriptors();
    if (statusPipe >= 0) {
        const unsigned char said = static_cast<unsigned char>(status);
        while (::write(statusPipe, &said, 1) < 0 && errno == EINTR) {
        }
    }
    ::_exit(status);
}

bool IsWorkerProcess() {
    return statusPipe >= 0;
}

}  // namespace platform
