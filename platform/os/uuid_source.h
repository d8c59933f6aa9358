#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills out[16] with a random (version 4) UUID laid out as the UUID source
// lays it out in memory: the first three fields little-endian, the version
// nibble in byte 7 and the variant bits in byte 8. The bytes come from the
// kernel's random source. False when the kernel gives no random bytes.
bool UuidCreate(std::uint8_t out[16]);

// Fills `count` bytes at `out` from the kernel's random source; false when it
// cannot (the bytes are then undefined).
bool RandomBytes(void* out, std::size_t count);

}  // namespace platform
