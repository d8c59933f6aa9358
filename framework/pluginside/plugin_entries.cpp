// The exported entries of a plug-in module. Compiled into every module
// itself (not through a static library, whose symbols the module hides).
#include "framework/pluginside/plugin_module.h"
#include "platform/os/export.h"

namespace {

// The built-in sockets are installed while the module loads, before the host
// can reach any entry, and removed while it unloads.
struct ModuleLifetime {
    ModuleLifetime() { KelixPlugin::PrepareModule(); }
    ~ModuleLifetime() { KelixPlugin::FinishModule(); }
} moduleLifetime;

}  // namespace

KELIX_EXPORT bool DllInitialise() {
    return KelixPlugin::Initialise();
}

KELIX_EXPORT void DllUninitialise() {
    KelixPlugin::Uninitialise();
}

KELIX_EXPORT bool DllGetObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    return KelixPlugin::GetObjectList(ids, count);
}

KELIX_EXPORT bool DllFabricateObject(std::uint32_t id, void** object) {
    return KelixPlugin::FabricateObject(id, object);
}

KELIX_EXPORT bool DllSetPluginList(KelixDLL::IKelixPluginList* list) {
    return KelixPlugin::SetPluginList(list);
}

// Modules are released by the host's list, never on this answer.
KELIX_EXPORT std::int64_t DllCanUnloadNow() {
    return 0;
}

// The module entry a Windows loader calls on attach and detach. Load and
// unload work is done by the module's static objects here, so every reason is
// answered with success and nothing else.
KELIX_EXPORT int DllMain(void* module, std::uint32_t reason, void* reserved) {
    static_cast<void>(module);
    static_cast<void>(reason);
    static_cast<void>(reserved);
    return 1;
}
