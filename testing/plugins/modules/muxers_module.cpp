// Test plug-in "kelix_test_muxers": the null multiplexer (47) and the dump
// multiplexer (193, and 46, 36 or 45 when KELIX_TEST_PLUGIN_IDS names them).
#include <vector>

#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/test_ids.h"
#include "testing/plugins/test_multiplexers.h"

namespace {

std::vector<std::uint32_t> servedIds;

// The ids are kept in servedIds because the caller receives a bare pointer into it; calling again
// reassigns the vector, after which an earlier pointer may dangle.
bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    servedIds =
        testplugins::ServedIds({testplugins::kNullMultiplexerId, testplugins::kDumpMultiplexerId},
                               &testplugins::IsDumpMultiplexerId);
    *ids = servedIds.data();
    *count = servedIds.size();
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    // Held as the interface type, so *object carries the address of the IKelixMultiplexer part.
    IKelixMultiplexer* made = nullptr;
    // One dump class answers for each id that IsDumpMultiplexerId accepts, and the new object is
    // not told which id was asked for.
    if (id == testplugins::kNullMultiplexerId)
        made = new testplugins::NULLMULTIPLEXER();
    else if (testplugins::IsDumpMultiplexerId(id))
        made = new testplugins::DUMPMULTIPLEXER();
    if (made == nullptr) return false;
    *object = made;
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
