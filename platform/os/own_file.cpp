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

}  // namespace platform::file
