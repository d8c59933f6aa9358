/*
 * Wraps one std::thread per object and turns a std::system_error from starting or joining into
 * false. Begin adds failed starts to process-wide atomic counters, which the two functions at the
 * end read. After a successful Join the object can begin again, under a new id.
 */
#include "platform/os/thread.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace platform {

namespace {
std::atomic<std::uint32_t> nextThreadId{1};
std::atomic<std::uint64_t> refused{0};
std::atomic<std::uint64_t> refusedForMemory{0};
}  // namespace

Thread::~Thread() {
    // An owner that forgets to join must not take the process down.
    if (thread_.joinable()) thread_.detach();
}

bool Thread::Begin(Entry entry, void* argument) {
    if (thread_.joinable() || entry == nullptr) return false;
    try {
        thread_ = std::thread(entry, argument);
    } catch (const std::system_error& e) {
        refused.fetch_add(1);
        // This code also comes back when a limit on the number of threads is hit, so a trial
        // reservation tells whether memory was short.
        if (e.code() == std::errc::resource_unavailable_try_again && ThreadStackLacksMemory())
            refusedForMemory.fetch_add(1);
        return false;
    }
    id_ = nextThreadId.fetch_add(1);
    return true;
}

bool Thread::Join() {
    if (!thread_.joinable()) return false;
    try {
        thread_.join();
    } catch (const std::system_error&) {
        // The thread stays held and keeps its id.
        return false;
    }
    id_ = 0;
    return true;
}

void SleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool ThreadStackLacksMemory() {
    size_t size = 8u << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    // Takes address space only, with no access and no swap reserved, and gives it back at once: 8
    // MiB unless the default attributes name another size.
    void* reserved = mmap(nullptr, size, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (reserved == MAP_FAILED) return errno == ENOMEM;
    munmap(reserved, size);
    return false;
}

std::uint64_t ThreadStartsRefused() {
    return refused.load();
}

std::uint64_t ThreadsRefusedForMemory() {
    return refusedForMemory.load();
}

}  // namespace platform
