#pragma once

#include <cstdint>
#include <thread>

namespace platform {

// One joinable thread held by its owner.
class Thread {
public:
    using Entry = void (*)(void* argument);

    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when a thread is already held or none can be created.
    bool Begin(Entry entry, void* argument);
    // Waits for the held thread without limit and lets it go; false when no
    // thread is held or the wait is impossible (a thread joining itself).
    bool Join();
    bool IsHeld() const { return thread_.joinable(); }
    // A process-unique number of the held thread, 0 when none is held.
    std::uint32_t Id() const { return id_; }

private:
    std::thread thread_;
    std::uint32_t id_ = 0;
};

void SleepMilliseconds(unsigned milliseconds);

// True when a thread's stack (the default size) cannot be reserved now for lack of memory
// or address space: a thread start the system refused for want of resources was then
// refused for memory.
bool ThreadStackLacksMemory();
// Thread starts of this process that the system refused: for any reason, and for lack of
// memory.
std::uint64_t ThreadStartsRefused();
std::uint64_t ThreadsRefusedForMemory();

}  // namespace platform
