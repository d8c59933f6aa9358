/*
 * Turns the server's configuration into the cache's plain settings and starts the cache with them.
 * The configuration is first wrapped in a parameter store, the settings are read through that
 * store, and the cache then receives both.
 */
#include "stashd/media_cache_setup.h"

#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/configuration_parameter_store.h"

namespace KRVD {

MediaCacheSettings SettingsFromConfiguration(MediaCacheConfiguration& configuration) {
    MediaCacheSettings s;
    s.disk_folder = configuration.GetDiskFolder();
    // Every non-zero mode counts as sparse, so the cache sees only 0 or 1.
    s.storage_mode = configuration.GetStorageMode() != 0 ? 1 : 0;
    s.high_water_mb = configuration.GetHighWaterMB();
    s.low_water_mb = configuration.GetLowWaterMB();
    s.stream_flush_delay_seconds =
        static_cast<std::uint32_t>(configuration.GetStreamFlushDelaySeconds());
    // The shift turns MiB into bytes: the default 256 becomes 268435456.
    s.max_body_bytes = configuration.GetNumber("Cache", "MaxMessageMB", MinMaxMessageMB,
                                               DefaultMaxMessageMB, MaxMaxMessageMB)
                       << 20;
    return s;
}

boost::system::error_code InitialiseFromConfiguration(
    MediaCache& cache, const MediaCacheConfiguration& configuration,
    std::optional<std::uint32_t> owner_uid, std::shared_ptr<const platform::HeldFolder> folder) {
    auto store = std::make_shared<ConfigurationParameterStore>(configuration);
    // Read before the store is moved into the call below.
    MediaCacheSettings settings = SettingsFromConfiguration(store->Configuration());
    settings.owner_uid = owner_uid;
    settings.folder = std::move(folder);
    return cache.Initialise(settings, std::move(store));
}

}  // namespace KRVD
