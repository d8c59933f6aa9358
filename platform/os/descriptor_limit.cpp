/*
 * Reads the soft descriptor limit, recognises exhaustion errors and tests for free descriptors by
 * opening them.
 */
#include "platform/os/descriptor_limit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::uint64_t OpenDescriptorLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool IsDescriptorExhaustion(int error) {
    return error == EMFILE || error == ENFILE;
}

bool DescriptorsFree(std::size_t count) {
    std::vector<int> taken;
    // Room is reserved before the first open, so push_back cannot throw and leak descriptors
    // already taken.
    taken.reserve(count);
    while (taken.size() < count) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Whatever the cause, a failed open ends the trial; a count of 0 opens nothing and gives
        // true.
        if (fd < 0) break;
        taken.push_back(fd);
    }
    const bool all = taken.size() == count;
    for (const int fd : taken) close(fd);
    return all;
}

}  // namespace platform
