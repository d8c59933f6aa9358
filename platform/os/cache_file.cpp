/*
 * Opens the lock and data files of a disk cache, the lock through OpenNamedLock.
 */
#include "platform/os/cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::file {

int OpenExclusiveLock(const std::string& path, int* descriptor) {
    return OpenNamedLock(path, OpenExclusive, descriptor);
}

int OpenReadWriteTruncated(const std::string& path, int* descriptor) {
    // O_NOFOLLOW makes a symbolic link at path fail with ELOOP, so the file it points to is not
    // cut.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    *descriptor = fd;
    return 0;
}

}  // namespace platform::file
