// Test plug-in "kelix_export_muxer": the export dump multiplexer as the MXF
// (46) and the HLS (36) multiplexer. Its unloading waits while
// KELIX_TEST_HOLD_UNLOAD asks (unload_hold.h).
#include "contract/typed_creation.h"
#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/export_plugins/export_dump_multiplexer.h"
#include "testing/plugins/unload_hold.h"

namespace {

const std::uint32_t kIds[] = {KelixObjectId::kMxfMultiplexer, KelixObjectId::kHlsFmp4Multiplexer};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    *ids = kIds;
    *count = 2;
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    if (id != KelixObjectId::kMxfMultiplexer && id != KelixObjectId::kHlsFmp4Multiplexer)
        return false;
    *object = static_cast<IKelixMultiplexer*>(new testplugins::EXPORTDUMPMULTIPLEXER());
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, &testplugins::HoldUnloadWhileAsked,
                                       &ObjectList, &Fabricate};
    return entries;
}
