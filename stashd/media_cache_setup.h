#pragma once
// The media cache's settings taken from the server's configuration ("stashd.xml").

#include <cstdint>
#include <memory>
#include <optional>

#include "stashd/media_cache.h"
#include "stashd/media_cache_settings.h"

namespace KRVD {

template <class Ch>
class BasicMediaCacheConfiguration;
using MediaCacheConfiguration = BasicMediaCacheConfiguration<char>;

// Longest body a peer may announce, in MiB: Cache/MaxMessageMB, 1 to 4096, default 256.
constexpr std::uint64_t MinMaxMessageMB = 1;
constexpr std::uint64_t DefaultMaxMessageMB = 256;
constexpr std::uint64_t MaxMaxMessageMB = 4096;

// Most client connections served at once: Cache/MaxClientConnections, 1 to 65536,
// default 256. A connection beyond it is closed at once.
constexpr std::uint64_t MinMaxClientConnections = 1;
constexpr std::uint64_t DefaultMaxClientConnections = 256;
constexpr std::uint64_t MaxMaxClientConnections = 65536;

// How long a connection may stay without sending or taking a byte before it is closed,
// in seconds: Cache/ConnectionIdleSeconds, 1 to 3600, default 60. Idle or stalled clients
// must not hold the connections others need.
constexpr std::uint64_t MinConnectionIdleSeconds = 1;
constexpr std::uint64_t DefaultConnectionIdleSeconds = 60;
constexpr std::uint64_t MaxConnectionIdleSeconds = 3600;

MediaCacheSettings SettingsFromConfiguration(MediaCacheConfiguration& configuration);

// Sets the cache up from the configuration: its settings, and a parameter store that
// shares the configuration's document (a changed setting detaches it, so the server's
// own configuration keeps its values). `owner_uid` is the user the server runs as;
// `folder` the cache folder held open (none: opened by its path).
boost::system::error_code InitialiseFromConfiguration(
    MediaCache& cache, const MediaCacheConfiguration& configuration,
    std::optional<std::uint32_t> owner_uid,
    std::shared_ptr<const platform::HeldFolder> folder = nullptr);

}  // namespace KRVD
