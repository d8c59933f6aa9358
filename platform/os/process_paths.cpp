/*
 * Finds where the running program, a loaded module and the current folder lie, and cuts paths to
 * their folder part.
 */
#include "platform/os/process_paths.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    // readlink() writes no terminating NUL, so the length has to come from n.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    // When the path cannot be resolved, the name the loader recorded is given as it stands.
    if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
    return resolved;
}

int CurrentFolder(std::string* folder) {
    std::vector<char> buffer(256);
    // ERANGE means too small a buffer: 256 bytes become 512, then 1024, until the path fits.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return errno;
        buffer.resize(buffer.size() * 2);
    }
    folder->assign(buffer.data());
    return 0;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace platform
