// "braidop": the MXF OP1a multiplexer, object id 46.
#include <new>

#include "contract/typed_creation.h"
#include "framework/pluginside/plugin_module.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"

namespace {

constexpr std::uint32_t kIds[1] = {KelixObjectId::kMxfMultiplexer};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    *ids = kIds;
    *count = 1;
    return true;
}

// The new multiplexer goes out with a count of 0: the caller's AddRef makes
// the first reference.
bool Fabricate(std::uint32_t id, void** object) {
    if (id != kIds[0]) return false;
    auto* mux = new (std::nothrow) MXFMux::MXFMULTIPLEXER();
    if (mux == nullptr) return false;
    *object = mux->GetInterface();
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
