/*
 * Answers the exported entries by calling the function pointers that ThisModule() supplies. A
 * missing pointer counts as success for initialising, as nothing to do for uninitialising, and as
 * failure for listing or fabricating. Binding and list lookups go on to KelixDLL, while module
 * load and unload add and remove the built-in sockets.
 */
#include "framework/core/plugin_list.h"
#include "framework/pluginside/plugin_module.h"
#include "framework/transport/builtin_sockets.h"

namespace KelixPlugin {

bool Initialise() {
    const ModuleEntries& module = ThisModule();
    return module.initialise == nullptr || module.initialise();
}

void Uninitialise() {
    const ModuleEntries& module = ThisModule();
    if (module.uninitialise != nullptr) module.uninitialise();
}

bool GetObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    // Refused before the module is asked, so its objectList can count on two non-null pointers.
    if (ids == nullptr || count == nullptr) return false;
    const ModuleEntries& module = ThisModule();
    return module.objectList != nullptr && module.objectList(ids, count);
}

bool FabricateObject(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    const ModuleEntries& module = ThisModule();
    return module.fabricate != nullptr && module.fabricate(id, object);
}

bool SetPluginList(KelixDLL::IKelixPluginList* list) {
    // Null is stored too: the module then fabricates nothing, which its code
    // handles as any failed fabrication.
    return KelixDLL::SetPluginList(list);
}

void PrepareModule() {
    QXLibrary::RegisterBuiltInSockets();
}

void FinishModule() {
    QXLibrary::UnregisterBuiltInSockets();
}

KelixDLL::IKelixPluginList* OwnList() {
    return KelixDLL::ModulePluginList();
}

KelixDLL::IKelixPluginList* CurrentList() {
    return KelixDLL::CurrentPluginList;
}

}  // namespace KelixPlugin
