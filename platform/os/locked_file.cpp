#include "platform/os/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::file {

namespace {

// Opens, refuses anything but a regular file and takes the lock.
int OpenLocked(const std::string& path, int flags, int lockKind, int* descriptor) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return error;
    }
    // Back to blocking transfers; the open itself must not hang on a FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::flock(fd, lockKind | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        ::close(fd);
        return error;
    }
    *descriptor = fd;
    return 0;
}

}  // namespace

int OpenExclusive(const std::string& path, int* descriptor) {
    return OpenLocked(path, O_RDWR | O_CREAT, LOCK_EX, descriptor);
}

int OpenSharedRead(const std::string& path, int* descriptor) {
    return OpenLocked(path, O_RDONLY, LOCK_SH, descriptor);
}

int StatusNoFollow(const std::string& path, EntryStatus* status) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    status->regular = S_ISREG(st.st_mode);
    status->size = static_cast<std::uint64_t>(st.st_size);
    status->modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

int RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform::file
