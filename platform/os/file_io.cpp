/*
 * Wraps the POSIX file calls. Calls that take a path mostly return 0 or an errno value, while
 * those that take a descriptor return -1 and leave the reason in errno, which LastError reads.
 * Open, OpenRegularForReading and CutBack open first and then examine the descriptor with fstat,
 * so the entry they judge is the one they hand out or cut.
 */
#include "platform/os/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/os/entry_owner.h"

namespace platform::file {

namespace {

// Caps one call at 2147483647 bytes: a count of 3221225472 is cut to that, and the caller has to
// loop for the rest.
std::size_t Clamp(std::uint64_t count) {
    return count > static_cast<std::uint64_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX)
                                                         : static_cast<std::size_t>(count);
}

}  // namespace

int Open(const std::string& path, const OpenMode& mode, int* descriptor) {
    int flags = O_CLOEXEC | (mode.write ? O_WRONLY : O_RDONLY);
    if (mode.create) flags |= O_CREAT;
    if (mode.truncate) flags |= O_TRUNC;
    if (!mode.followLink) flags |= O_NOFOLLOW;
    // O_EXCL has a defined meaning only with O_CREAT, so `exclusive` alone changes nothing.
    if (mode.create && mode.exclusive) flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode.permission));
    // An exclusive create reports EEXIST for a folder or a link too, so lstat finds out which it
    // is. If the entry has gone by then, EEXIST stands.
    if (fd < 0 && errno == EEXIST) {
        struct stat there;
        if (::lstat(path.c_str(), &there) != 0) return EEXIST;
        if (S_ISDIR(there.st_mode)) return EISDIR;
        if (S_ISLNK(there.st_mode) && !mode.followLink) return ELOOP;
        return EEXIST;
    }
    if (fd < 0) return errno;
    // A folder is not a file, as the run-time's open says too.
    struct stat st;
    // The system lets a folder be opened read-only, so that case has to be caught here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    if (descriptor != nullptr) *descriptor = fd;
    return 0;
}

int OpenRegularForReading(const std::string& path, int* descriptor) {
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check is reached.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    // F_SETFL replaces the status flags as a set, so the current ones are read first and only
    // O_NONBLOCK is dropped.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (descriptor != nullptr) *descriptor = fd;
    return 0;
}

std::FILE* CreateNewStream(const std::string& path, int permission) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(permission));
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        // close may change errno, where the caller looks for the reason.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

std::int64_t Read(int descriptor, void* buffer, std::uint64_t count) {
    for (;;) {
        // A call interrupted before any byte moved is repeated; a short count is returned as it
        // is.
        ssize_t n = ::read(descriptor, buffer, Clamp(count));
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t Write(int descriptor, const void* data, std::uint64_t count) {
    for (;;) {
        ssize_t n = ::write(descriptor, data, Clamp(count));
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t SeekTo(int descriptor, std::int64_t offset) {
    return ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET);
}

std::int64_t Length(int descriptor) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int Close(int descriptor) {
    return ::close(descriptor);
}

int MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    return errno;
}

int MakeUniqueDirectory(const std::string& prefix, std::string* made) {
    // mkdtemp writes over the six X in place, so it works on a copy and *made changes only on
    // success.
    std::string name = prefix + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return errno;
    *made = name;
    return 0;
}

int RemoveEmptyDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

std::string ErrorText(int error) {
    char text[256];
    // The GNU form answers either its own static text or the buffer.
    return ::strerror_r(error, text, sizeof text);
}

int Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int CutBack(const std::string& path, std::uint64_t length) {
    // There is no O_TRUNC, so nothing is cut before the checks; O_NONBLOCK makes a FIFO without a
    // reader fail instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (!IsOwnEntryOwner(path, static_cast<std::uint32_t>(st.st_uid))) {
        // Another account's file put under the name meanwhile is not this writer's to cut.
        error = EPERM;
    } else if (static_cast<std::uint64_t>(st.st_size) > length) {
        int result;
        do {
            result = ::ftruncate(fd, static_cast<off_t>(length));
        } while (result != 0 && errno == EINTR);
        if (result != 0) error = errno;
    }
    ::close(fd);
    return error;
}

int LastError() {
    return errno;
}

}  // namespace platform::file
