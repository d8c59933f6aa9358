#pragma once
// The bound of a stream's whole length, as a store tells it to the cache server.

#include <cstdint>

namespace KRVD {

// No real resource is longer than 2^48 bytes (256 TiB): the importer reads no byte range
// past it, and the cache server takes no told length past it.
constexpr std::uint64_t MaxStreamLength = std::uint64_t{1} << 48;

}  // namespace KRVD
