// The importer module's plug-in manager hook, and the sign-in manager that the module's
// HTTP downloader creates whenever it starts.

#include <cstddef>
#include <cstdint>

#include "importer/front/services/authority_manager.h"
#include "importer/front/services/manager_hook.h"
#include "platform/os/export.h"

namespace {

// An address inside this module: the hook reports this module's version.
void ModuleAnchor() {}

struct SignInInstaller {
    SignInInstaller() { HLS::InstallAuthorityManager(); }
} g_signInInstaller;

}  // namespace

KELIX_EXPORT std::int32_t ManagerMessageHook(std::int32_t message, void* parameter,
                                             std::size_t size) {
    return PRIM::ManagerMessage(message, parameter, size,
                                reinterpret_cast<const void*>(&ModuleAnchor));
}
