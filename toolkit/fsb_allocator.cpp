#include "toolkit/fsb_allocator.h"

namespace TK::detail {

namespace {

constinit QXLibrary::SharedCriticalSection allocatorLock;

// One user for the life of the module: the section is then initialised before
// any thread can race on the first Acquire, and never deleted under a thread
// that has just acquired it.
[[maybe_unused]] QXLibrary::CRITICAL_SECTION* const moduleUser = allocatorLock.Acquire();

}  // namespace

QXLibrary::CRITICAL_SECTION* AcquireAllocatorLock() {
    return allocatorLock.Acquire();
}

void ReleaseAllocatorLock() {
    allocatorLock.Release();
}

}  // namespace TK::detail
