#include "platform/os/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/os/entry_owner.h"

namespace platform::file {

namespace {

// Opens, refuses anything but a regular file and takes the lock.
int OpenLocked(const std::string& path, int flags, mode_t mode, int lockKind, int* descriptor) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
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

std::string LockHolderText(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string();
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the
    // number.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, which;
        words >> number >> kind;
        if (kind == "->") continue;
        words >> mode >> access >> pid >> which;
        if (which != file || kind != "FLOCK" || pid.empty() || pid[0] == '-') continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        return (name.empty() ? std::string("a process") : name) + ", process " + pid;
    }
    return std::string();
}

int OpenExclusive(const std::string& path, int* descriptor) {
    return OpenLocked(path, O_RDWR | O_CREAT, 0600, LOCK_EX, descriptor);
}

int OpenSharedRead(const std::string& path, int* descriptor) {
    return OpenLocked(path, O_RDONLY, 0600, LOCK_SH, descriptor);
}

int OpenNamedLock(const std::string& path, int (*open)(const std::string&, int*), int* descriptor) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = -1;
        const int error = open(path, &fd);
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

int OpenOutputLock(const std::string& path, int* descriptor) {
    // Read-only: a lock is only checked and held, never written, so whoever
    // may read it (under the folder's umask, as an output file) can check it.
    // Another account's, once won (its export is not running), is not taken
    // over: its holder removes it when it lets go, and it is not ours to remove.
    // Where the file system keeps no owners, the owner it shows is no sign of
    // another account (IsOwnEntryOwner): the job's own new lock shows it too.
    return OpenNamedLock(
        path,
        [](const std::string& name, int* fd) {
            const int error = OpenLocked(name, O_RDONLY | O_CREAT, 0666, LOCK_EX, fd);
            if (error != 0) return error;
            struct stat st;
            if (::fstat(*fd, &st) == 0 &&
                IsOwnEntryOwner(name, static_cast<std::uint32_t>(st.st_uid)))
                return 0;
            ::close(*fd);
            *fd = -1;
            return EPERM;
        },
        descriptor);
}

int StatusNoFollow(const std::string& path, EntryStatus* status) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    status->regular = S_ISREG(st.st_mode);
    status->link = S_ISLNK(st.st_mode);
    status->owner = static_cast<std::uint32_t>(st.st_uid);
    status->size = static_cast<std::uint64_t>(st.st_size);
    status->modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

int RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int MayRemove(const std::string& path) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0) return errno;
    // The entry's own state, which the folder's permissions do not show: an
    // immutable or append-only file cannot go, nor a file with something
    // mounted on it (a bind mount of one file).
    struct statx attributes;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &attributes) == 0) {
        const std::uint64_t known = attributes.stx_attributes_mask;
        const std::uint64_t set = attributes.stx_attributes & known;
        if ((set & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) return EPERM;
        if ((set & STATX_ATTR_MOUNT_ROOT) != 0) return EBUSY;
    }
    const std::size_t cut = path.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string(".")
                               : cut == 0               ? std::string("/")
                                                        : path.substr(0, cut);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    struct stat parent;
    if (::stat(folder.c_str(), &parent) != 0) return errno;
    // The sticky bit keeps every entry to its owner, the folder's owner and
    // root (which holds the capability to override it).
    const uid_t self = ::geteuid();
    if ((parent.st_mode & S_ISVTX) != 0 && self != 0 && entry.st_uid != self &&
        parent.st_uid != self)
        return EPERM;
    return 0;
}

int CheckOwnEntry(const std::string& path, std::uint32_t* owner) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0) return errno == ENOENT ? 0 : errno;
    if (IsOwnEntryOwner(path, static_cast<std::uint32_t>(entry.st_uid))) return 0;
    if (owner != nullptr) *owner = static_cast<std::uint32_t>(entry.st_uid);
    return EPERM;
}

int RemoveOwnEntry(const std::string& path, std::uint32_t* owner) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0) return errno;
    if (!IsOwnEntryOwner(path, static_cast<std::uint32_t>(entry.st_uid))) {
        if (owner != nullptr) *owner = static_cast<std::uint32_t>(entry.st_uid);
        return EPERM;
    }
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RenameOwnEntry(const std::string& from, const std::string& to, std::uint32_t* owner,
                   std::string* whose) {
    for (const std::string* path : {&from, &to}) {
        const int error = CheckOwnEntry(*path, owner);
        if (error == 0) continue;
        if (error == EPERM && whose != nullptr) *whose = *path;
        return error;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform::file
