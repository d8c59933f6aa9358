#include "toolkit/memory_shortage.h"

#include <atomic>

namespace TK {

namespace {
std::atomic<std::uint64_t> shortages{0};
}

void NoteMemoryShortage() {
    shortages.fetch_add(1);
}

std::uint64_t MemoryShortages() {
    return shortages.load();
}

}  // namespace TK
