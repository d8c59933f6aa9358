/*
 * Turns the three access levels into mode bits and applies them to new or existing entries. ModeOf
 * is the one place where the bits are chosen, and the creating and setting calls go through it.
 * GetAccess reads back what an entry carries.
 */
#include "platform/os/folder_access.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

mode_t ModeOf(OthersAccess others, bool folder) {
    switch (others) {
        case OthersAccess::None:
            return folder ? 0700 : 0600;
        case OthersAccess::Read:
            return folder ? 0755 : 0644;
        case OthersAccess::ReadWrite:
            return folder ? 0777 : 0666;
    }
    // A value outside the enumerators gets the strictest mode.
    return folder ? 0700 : 0600;
}

}  // namespace

int CreateFolderWithAccess(const std::string& path, OthersAccess others) {
    if (path.empty()) return ENOENT;
    const mode_t mode = ModeOf(others, true);
    if (mkdir(path.c_str(), mode) != 0) return errno;
    // The process umask may have taken bits away: set exactly what was asked.
    if (chmod(path.c_str(), mode) != 0) return errno;
    return 0;
}

int CreateFoldersWithAccess(const std::string& path, OthersAccess others) {
    if (path.empty()) return ENOENT;
    std::string::size_type at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b". When no
        // slash is left, `at` is npos, the part is the whole path and the loop ends.
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (part.empty() || part.back() == '/') continue;
        struct stat info {};
        if (stat(part.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return ENOTDIR;
            continue;
        }
        if (errno != ENOENT) return errno;
        const int error = CreateFolderWithAccess(part, others);
        // EEXIST means that something else made the entry after the stat above.
        if (error != 0 && error != EEXIST) return error;
    }
    return 0;
}

int SetAccess(const std::string& path, OthersAccess others) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return errno;
    // chmod follows links, so without this the target's mode would change.
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (chmod(path.c_str(), ModeOf(others, S_ISDIR(info.st_mode))) != 0) return errno;
    return 0;
}

std::optional<AccessInfo> GetAccess(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    AccessInfo access;
    access.owner = static_cast<std::uint32_t>(info.st_uid);
    access.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    access.folder = S_ISDIR(info.st_mode);
    return access;
}

}  // namespace platform
