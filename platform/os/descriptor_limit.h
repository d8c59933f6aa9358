#pragma once

#include <cstddef>
#include <cstdint>

// How many descriptors this process may hold open at once, and whether a failure means
// that it (or the whole system) holds as many as it may.
namespace platform {

// The soft limit on open descriptors; none (0) when there is no limit or it cannot be read.
std::uint64_t OpenDescriptorLimit();

// True for the errno values of a process or system out of descriptors (EMFILE, ENFILE).
bool IsDescriptorExhaustion(int error);

// Whether this process could open `count` more descriptors now (tried, and closed again).
bool DescriptorsFree(std::size_t count);

}  // namespace platform
