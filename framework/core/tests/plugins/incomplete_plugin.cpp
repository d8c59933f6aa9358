// A test plug-in without "DllSetPluginList": it loads but must serve nothing.

#include "framework/core/tests/plugins/test_plugin_common.h"
#include "platform/os/export.h"

namespace {
// 90 is outside the complete module's default 40 and 41, so by default the id alone tells the two
// modules apart.
const std::uint32_t ids[] = {90};
}

KELIX_EXPORT bool DllInitialise() {
    test_plugin::Log("init");
    return true;
}

KELIX_EXPORT void DllUninitialise() {
    test_plugin::Log("uninit");
}

KELIX_EXPORT bool DllGetObjectList(const std::uint32_t** list, std::uint64_t* count) {
    *list = ids;
    *count = 1;
    return true;
}

// This entry works for whatever id it gets, so a host that wrongly asked this module would receive
// a real object and raise the live count.
KELIX_EXPORT bool DllFabricateObject(std::uint32_t id, void** object) {
    return test_plugin::Fabricate(id, object);
}

KELIX_EXPORT int TestLiveObjects() {
    return test_plugin::liveObjects.load();
}

KELIX_EXPORT KelixDLL::IKelixPluginList* TestCurrentPluginList() {
    return KelixDLL::CurrentPluginList;
}

KELIX_EXPORT KelixDLL::IKelixPluginList* TestOwnPluginList() {
    return KelixDLL::ModulePluginList();
}
