#include "platform/os/file_range.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform::file {

namespace {

// The largest count one call takes (as read and write clamp it).
std::size_t Clamp(std::uint64_t count) {
    return count > static_cast<std::uint64_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX)
                                                         : static_cast<std::size_t>(count);
}

bool OffsetFits(std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(LLONG_MAX);
}

// Whether this thread has SIGPIPE blocked for good (KeepPipeSignalBlocked).
thread_local bool pipe_kept_blocked = false;

// Takes back a SIGPIPE pending on this thread (it is blocked, so none was delivered).
void TakeBackPipeSignal() {
    const int saved = errno;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

// sendfile has no MSG_NOSIGNAL: while one runs, SIGPIPE is blocked on this thread and
// one it raised is taken back, so a peer that went away is an error, never a signal.
class QuietPipe {
public:
    QuietPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~QuietPipe() {
        // A send that ends early on a gone peer may report the bytes it sent, not EPIPE,
        // after raising the signal: whatever raised one is taken back.
        const int saved = errno;
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec none{};
                while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved;
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool was_pending_ = false;
};

}  // namespace

std::int64_t ReadAt(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset) {
    if (!OffsetFits(offset)) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::pread(descriptor, buffer, Clamp(count), static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t SendRange(int socket, int descriptor, std::uint64_t offset, std::uint64_t count) {
    if (!OffsetFits(offset)) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        ssize_t n;
        if (pipe_kept_blocked) {
            errno = 0;
            n = ::sendfile(socket, descriptor, &position, Clamp(count));
            // Only a send cut short by a gone peer raises one.
            if (n < 0 ? errno == EPIPE : static_cast<std::size_t>(n) < Clamp(count))
                TakeBackPipeSignal();
        } else {
            QuietPipe quiet;
            errno = 0;
            n = ::sendfile(socket, descriptor, &position, Clamp(count));
        }
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // A file or socket the system cannot send from/to directly.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return SendRangeByCopy(socket, descriptor, offset, count);
        return -1;
    }
}

void KeepPipeSignalBlocked() {
    if (pipe_kept_blocked) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pipe_kept_blocked = pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
}

std::int64_t SendRangeByCopy(int socket, int descriptor, std::uint64_t offset,
                             std::uint64_t count) {
    char buffer[64 * 1024];
    const std::uint64_t wanted = count < sizeof(buffer) ? count : sizeof(buffer);
    const std::int64_t got = ReadAt(descriptor, buffer, wanted, offset);
    if (got <= 0) return got;
    for (;;) {
        // Bytes read but not taken by the socket are read again by the next call.
        const ssize_t n = ::send(socket, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace platform::file
