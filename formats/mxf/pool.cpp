/*
 * Keeps one probe per object pool and adds up their block counts on request. A pool registers
 * itself when it is first used, so classes that never allocated do not appear.
 */
#include "formats/mxf/pool.h"

#include <mutex>
#include <vector>

namespace MXF {
namespace {

struct Registry {
    std::mutex lock;
    std::vector<detail::InUseProbe> probes;
};

// Built in static storage and never destroyed, so pools can still be registered and counted during
// static destruction.
Registry& Pools() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry();
    return *registry;
}

}  // namespace

void detail::RegisterPool(InUseProbe probe) {
    Registry& registry = Pools();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.probes.push_back(probe);
}

uint64_t PooledBlocksInUse() {
    Registry& registry = Pools();
    std::lock_guard<std::mutex> guard(registry.lock);
    uint64_t total = 0;
    for (auto probe : registry.probes) total += probe();
    return total;
}

}  // namespace MXF
