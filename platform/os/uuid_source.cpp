#include "platform/os/uuid_source.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool RandomBytes(void* out, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        const ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool UuidCreate(std::uint8_t out[16]) {
    if (!RandomBytes(out, 16)) return false;
    // The in-memory layout stores time_hi_and_version little-endian, so the
    // version nibble is the high nibble of byte 7; the variant sits in byte 8.
    out[7] = static_cast<std::uint8_t>((out[7] & 0x0F) | 0x40);
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
    return true;
}

}  // namespace platform
