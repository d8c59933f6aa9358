#pragma once

#include <cstdint>

namespace platform {

// The running process's id and the calling thread's system-wide id (the numbers a
// process list shows), as the Windows-shaped code writes them into file names.
std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

}  // namespace platform
