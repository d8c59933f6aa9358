// A test plug-in with all five entries.

#include <cstdlib>
#include <vector>

#include "framework/core/tests/plugins/test_plugin_common.h"
#include "platform/os/export.h"

namespace {
// DllGetObjectList hands out this vector's own storage, so adding an id after that could leave the
// host with a dangling pointer.
std::vector<std::uint32_t> ids;
}

KELIX_EXPORT bool DllInitialise() {
    test_plugin::Log("init");
    // A module added twice is initialised twice; the host may still hold
    // the first list, so it is filled once.
    if (!ids.empty()) return true;
    const char* text = std::getenv(kTestPluginIdsVariable);
    std::string list = text != nullptr ? text : "40,41";
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t comma = list.find(',', pos);
        // The last id has no comma behind it. For "40,41" the second round takes the end, 5, as
        // the comma, and pos becomes 6, which ends the loop.
        if (comma == std::string::npos) comma = list.size();
        // Text that is no number becomes id 0, as strtoul reports it: "7,,8" lists 7, 0 and 8.
        ids.push_back(static_cast<std::uint32_t>(
            std::strtoul(list.substr(pos, comma - pos).c_str(), nullptr, 10)));
        pos = comma + 1;
    }
    return true;
}

KELIX_EXPORT void DllUninitialise() {
    test_plugin::Log("uninit");
}

KELIX_EXPORT bool DllGetObjectList(const std::uint32_t** list, std::uint64_t* count) {
    if (list == nullptr || count == nullptr) return false;
    *list = ids.data();
    *count = ids.size();
    return true;
}

// The id is not compared with the listed ones, so an object is made for an unlisted id too.
KELIX_EXPORT bool DllFabricateObject(std::uint32_t id, void** object) {
    return test_plugin::Fabricate(id, object);
}

KELIX_EXPORT bool DllSetPluginList(KelixDLL::IKelixPluginList* list) {
    return KelixDLL::SetPluginList(list);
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
