#include "platform/os/entry_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform::file {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".")
           : cut == 0               ? std::string("/")
                                    : path.substr(0, cut);
}

// A file of nobody else's: an unnamed one where the file system makes those (nothing is
// ever left), else a hidden one under a name nobody has, removed before it is looked at.
int MakeProbe(const std::string& folder) {
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
    std::string name = folder + "/.kelix-owner-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -errno;
    ::unlink(buffer.data());
    return fd;
}

}  // namespace

int LookOfNewFiles(const std::string& folder, NewFileLook* look) {
    const int fd = MakeProbe(folder.empty() ? std::string(".") : folder);
    if (fd < 0) return -fd;
    // Owner-only whatever the creation mask took; a file system keeping no
    // permissions refuses the change or shows the mount's anyway.
    ::fchmod(fd, 0600);
    struct stat st;
    const int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) return error;
    look->owner = static_cast<std::uint32_t>(st.st_uid);
    look->keepsPermissions = (st.st_mode & 07777) == 0600;
    return 0;
}

bool IsOwnEntryOwner(const std::string& path, std::uint32_t owner) {
    if (owner == static_cast<std::uint32_t>(::geteuid())) return true;
    NewFileLook look;
    return LookOfNewFiles(FolderOf(path), &look) == 0 && look.owner == owner;
}

}  // namespace platform::file
