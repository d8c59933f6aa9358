#include "platform/os/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::file {

int OpenOwnFileForWriting(const std::string& path, int permission, int* descriptor) {
    // Not blocking: a FIFO put in the file's place must not hold the opener up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          static_cast<mode_t>(permission));
    // A FIFO nobody reads, or a socket, cannot be opened so: neither is a regular file.
    if (fd < 0) return errno == ENXIO ? EINVAL : errno;
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (st.st_uid != ::geteuid()) {
        error = EPERM;
    } else if (st.st_nlink != 1) {
        error = EMLINK;
    } else if ((st.st_mode & 07777 & ~static_cast<mode_t>(permission)) != 0 &&
               ::fchmod(fd, static_cast<mode_t>(permission)) != 0) {
        error = errno;
    } else if (::ftruncate(fd, 0) != 0) {
        error = errno;
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        ::close(fd);
        return error;
    }
    *descriptor = fd;
    return 0;
}

namespace {

// The regular file of this user with one name the descriptor stands for: 0, else the
// error that tells what it is instead.
int OwnRegularFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (st.st_uid != ::geteuid()) return EPERM;
    if (st.st_nlink != 1) return EMLINK;
    return 0;
}

int WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int CopyOwnFileToNew(const std::string& from, const std::string& to, int permission) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return errno == ENXIO ? EINVAL : errno;
    int error = OwnRegularFile(in);
    if (error != 0) {
        ::close(in);
        return error;
    }
    // Created here and now, so it is nobody else's file and no link's target.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(permission));
    if (out < 0) {
        error = errno;
        ::close(in);
        return error;
    }
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if ((error = WriteAll(out, block, static_cast<std::size_t>(n))) != 0) break;
    }
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error != 0) ::unlink(to.c_str());
    return error;
}

}  // namespace platform::file
