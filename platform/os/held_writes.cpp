#include "platform/os/held_writes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// What a call that writes does to its file, by its number; nullptr for other calls.
const char* WriteKind(long number) {
    switch (number) {
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
            return "a write to ";
        case SYS_fsync:
        case SYS_fdatasync:
            return "a sync of ";
        case SYS_ftruncate:
            return "a cut of ";
        default:
            return nullptr;
    }
}

// The file a descriptor of this process names, "" for anything but a file by its path (a
// pipe, a socket, a terminal or a device).
std::string FileOf(unsigned long descriptor) {
    std::error_code error;
    const std::string target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error)
            .string();
    if (error || target.empty() || target[0] != '/' || target.rfind("/dev/", 0) == 0)
        return std::string();
    return target;
}

}  // namespace

std::string HeldWrites::Look() {
    const Clock::time_point now = Clock::now();
    std::map<std::string, Clock::time_point> seen;
    std::string held;
    Clock::time_point heldSince = now;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream file(task.path() / "syscall");
        std::string line;
        if (!std::getline(file, line)) continue;
        // "<number> <descriptor> ..." while in a call; "running" or "-1 ..." otherwise.
        std::istringstream words(line);
        long number = -1;
        std::string first;
        if (!(words >> number >> first)) continue;
        const char* kind = WriteKind(number);
        if (kind == nullptr) continue;
        const std::string path = FileOf(std::strtoul(first.c_str(), nullptr, 0));
        if (path.empty()) continue;
        const std::string key = task.path().filename().string() + " " + line;
        const auto before = seen_.find(key);
        const Clock::time_point since = before != seen_.end() ? before->second : now;
        seen[key] = since;
        if (now - since >= bound_ && since <= heldSince) {
            held = kind + path;
            heldSince = since;
        }
    }
    seen_.swap(seen);
    return held;
}

}  // namespace platform
