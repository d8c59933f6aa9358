#pragma once

#include <cstdint>

// Looks for the start of an SMPTE ST 337 data burst (compressed audio carried
// in PCM channels) in one channel, or in a pair read alternately (channel,
// channel + 1 in every frame). Samples are read as unsigned little-endian
// numbers of the container width (2, 3 or 4 bytes). The first non-zero sample
// must be a Pa sync word; the next must carry the matching Pb in its top bits;
// two more samples (Pc, Pd) and one after them make a burst.
enum class St337Result { Found, NotFound, Mismatch, Untestable };

struct St337Layout {
    std::uint32_t bytesPerSample = 0;  // 0 leaves every buffer untestable
    std::uint32_t channels = 0;        // per frame
};

St337Result DetectSt337(const St337Layout& layout, const void* data, std::uint64_t length,
                        std::uint32_t channel, bool pair);
