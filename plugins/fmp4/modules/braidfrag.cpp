// "braidfrag": the fragmented-MP4 multiplexers. Object 35 is the standalone
// writer, whose bytes go to the output callback it is initialised with.
#include <new>

#include "framework/pluginside/plugin_module.h"
#include "plugins/fmp4/moof_multiplexer.h"

namespace {

constexpr std::uint32_t kStandaloneId = 35;
constexpr std::uint32_t kIds[] = {kStandaloneId};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    if (ids == nullptr || count == nullptr) return false;
    *ids = kIds;
    *count = sizeof kIds / sizeof kIds[0];
    return true;
}

// The new object goes out with a count of 0.
bool Fabricate(std::uint32_t id, void** object) {
    if (object == nullptr || id != kStandaloneId) return false;
    auto* multiplexer = new (std::nothrow) MOOFMULTIPLEXER(false, true);
    if (multiplexer == nullptr) return false;
    *object = multiplexer->GetInterface();
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const KelixPlugin::ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
