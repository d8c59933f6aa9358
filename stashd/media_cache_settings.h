#pragma once
// What the media cache directory needs of the server's settings, filled by the caller
// (the server start-up takes it from "stashd.xml").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/filesystem/path.hpp>

#include "protocols/stashd/parser.h"
#include "stashd/server_clock.h"

namespace platform {
class HeldFolder;
}

namespace KRVD {

struct MediaCacheSettings {
    boost::filesystem::path disk_folder;
    // The disk folder held open (its path checked at start): every file of the cache is
    // reached through it. None: opened by the path.
    std::shared_ptr<const platform::HeldFolder> folder;
    std::int32_t storage_mode = 1;  // 0 sequential, 1 sparse
    std::uint64_t high_water_mb = 10000;
    std::uint64_t low_water_mb = 5000;
    std::uint32_t stream_flush_delay_seconds = 40;
    // Longest body a peer may announce, and longest answer to an unbounded fetch.
    std::uint64_t max_body_bytes = DefaultMaxBody2;
    // The user the server runs as: commands that change settings or drop caches are
    // accepted only from a peer of this user or of root. None: from root only.
    std::optional<std::uint32_t> owner_uid;
    // Most segment caches with their files open at once; 0: a quarter of the descriptors
    // the process may hold (each such cache holds up to two).
    std::size_t max_open_caches = 0;
    SecondsClock clock = SystemClock();
};

// The identity of the peer of a connection, as the local socket reports it.
struct PeerCredentials {
    bool known = false;
    std::uint32_t uid = 0;
};

}  // namespace KRVD
