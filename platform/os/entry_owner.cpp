#include "platform/os/entry_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace platform::file {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".")
           : cut == 0               ? std::string("/")
                                    : path.substr(0, cut);
}

constexpr char kProbePrefix[] = ".kelix-owner-";

// A named probe says which process of which machine made it ("<host>-<pid>-"), so a
// later process can tell one that a killed process left between making and removing it.
std::string ProbeHost() {
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
    std::string name;
    for (const char* c = host; *c != '\0'; ++c) name += (*c == '/' || *c == '-') ? '_' : *c;
    return name + "-";
}
std::string ProbeMaker() { return ProbeHost() + std::to_string(::getpid()) + "-"; }

// A file of nobody else's: an unnamed one where the file system makes those (nothing is
// ever left), else a hidden one under a name nobody has, removed before it is looked at.
int MakeProbe(const std::string& folder, bool* named) {
    *named = false;
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
    std::string name = folder + "/" + kProbePrefix + ProbeMaker() + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -errno;
    ::unlink(buffer.data());
    *named = true;
    return fd;
}

// Named probes that processes of this machine, killed between making and removing
// them, left in `folder`: removed where they show the owner this account's new files
// show there. Looked for once a folder and process: only a process that has ended
// leaves one, and the next to probe there takes it away.
void RemoveLeftProbes(const std::string& folder, std::uint32_t owner) {
    static std::mutex mutex;
    static std::set<std::string> looked;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!looked.insert(folder).second) return;
    }
    const std::string ours = kProbePrefix + ProbeHost();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, ours.size(), ours) != 0) continue;
        const std::size_t end = name.find('-', ours.size());
        if (end == std::string::npos || end == ours.size()) continue;
        const std::string digits = name.substr(ours.size(), end - ours.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
            static_cast<std::uint32_t>(st.st_uid) == owner)
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

}  // namespace

int LookOfNewFiles(const std::string& folder, NewFileLook* look) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    bool named = false;
    const int fd = MakeProbe(where, &named);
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
    if (named) RemoveLeftProbes(where, look->owner);
    return 0;
}

bool IsOwnEntryOwner(const std::string& path, std::uint32_t owner) {
    if (owner == static_cast<std::uint32_t>(::geteuid())) return true;
    NewFileLook look;
    return LookOfNewFiles(FolderOf(path), &look) == 0 && look.owner == owner;
}

}  // namespace platform::file
