#pragma once
// The cache interface the HTTP workers use for every cacheable segment: Get before a
// transfer, Put after a successful one. The disk cache and the cache-server cache
// implement it.

#include <cstdint>

namespace HLS {

class Segment_Impl;

class ICache {
public:
    virtual ~ICache() = default;
    // 0x20000000 with the bytes appended to the segment, or 0x32E7000E ("Cache Miss").
    virtual std::uint32_t Get(Segment_Impl& segment) = 0;
    virtual std::uint32_t Put(Segment_Impl& segment) = 0;
    virtual std::uint32_t Close() = 0;
};

// Result codes of the caches.
constexpr std::uint32_t kCacheSuccess = 0x20000000u;
constexpr std::uint32_t kCacheMiss = 0x32E7000Eu;
constexpr std::uint32_t kCacheWriteFailed = 0xB2E7000Cu;
constexpr std::uint32_t kCacheReadFailed = 0xB2E7000Du;

}  // namespace HLS
