#pragma once

#include <cstdint>

// Allocations that failed in this process, counted where the failure is caught (a worker
// thread's message, a buffer pool, a module the loader could not map, a decoder that could
// not be made, a thread the system had no memory to start). An open compares the
// count before and after, so that whatever else a shortage made fail, the user is told
// that memory ran out.
namespace TK {

// The result of a message whose handler ran out of memory (the importer's "Memory ran out").
constexpr std::uint32_t kMemoryShortageResult = 0xB249001D;

void NoteMemoryShortage();
std::uint64_t MemoryShortages();

}  // namespace TK
