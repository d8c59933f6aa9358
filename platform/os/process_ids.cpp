/*
 * Process ids come from getpid() and thread ids from the raw gettid system call, with nothing
 * cached here.
 */
#include "platform/os/process_ids.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t CurrentThreadId() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

}  // namespace platform
