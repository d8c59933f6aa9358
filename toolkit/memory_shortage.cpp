#include "toolkit/memory_shortage.h"

#include <atomic>

#include "platform/os/thread.h"

namespace TK {

namespace {
std::atomic<std::uint64_t> shortages{0};
}

void NoteMemoryShortage() {
    shortages.fetch_add(1);
}

std::uint64_t MemoryShortages() {
    // A thread the system had no memory to start is one too, wherever it was asked for.
    return shortages.load() + platform::ThreadsRefusedForMemory();
}

}  // namespace TK
