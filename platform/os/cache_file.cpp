#include "platform/os/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::file {

int OpenExclusiveLock(const std::string& path, int* descriptor) {
    // A holder removes the file before it lets go, so a lock won on a file that has
    // meanwhile left the folder is worthless: try again on the file now there.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = -1;
        const int error = OpenExclusive(path, &fd);
        if (error != 0) return error;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            *descriptor = fd;
            return 0;
        }
        ::close(fd);
    }
    return EWOULDBLOCK;
}

int OpenReadWriteTruncated(const std::string& path, int* descriptor) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    *descriptor = fd;
    return 0;
}

}  // namespace platform::file
