#include "platform/os/thread.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace platform {

namespace {
std::atomic<std::uint32_t> nextThreadId{1};
}

Thread::~Thread() {
    // An owner that forgets to join must not take the process down.
    if (thread_.joinable()) thread_.detach();
}

bool Thread::Begin(Entry entry, void* argument) {
    if (thread_.joinable() || entry == nullptr) return false;
    try {
        thread_ = std::thread(entry, argument);
    } catch (const std::system_error&) {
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
        return false;
    }
    id_ = 0;
    return true;
}

void SleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
