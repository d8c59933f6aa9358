// The scripting host's entries of the importer module: they forward to the
// "HLSWebProperties" library code in importer/front/services.

#include <cstdlib>

#include "importer/front/services/web_properties.h"
#include "platform/os/export.h"

KELIX_EXPORT char* ESInitialize(const ScriptVariant*, int32_t) {
    return ESTK::Initialize();
}

KELIX_EXPORT void ESTerminate() {}

KELIX_EXPORT int32_t ESGetVersion() {
    return 1;
}

KELIX_EXPORT void* ESMallocMem(size_t bytes) {
    return std::malloc(bytes);
}

KELIX_EXPORT void ESFreeMem(void* block) {
    std::free(block);
}

KELIX_EXPORT int32_t ESClientInterface(int32_t reason, ScriptServerInterface* server,
                                       void* serverHandle) {
    return ESTK::ClientInterface(reason, server, serverHandle);
}

KELIX_EXPORT int32_t ESHello(ScriptVariant* argv, int32_t argc, ScriptVariant* result) {
    return ESTK::Hello(argv, argc, result);
}

KELIX_EXPORT int32_t ESHello_N() {
    return 0;
}

KELIX_EXPORT void InitialiseESFactory(ESTKFactoryI* factory) {
    ESTK::SetCurrentFactory(factory);
}

namespace {

// The module's load and unload make and delete the owned factory.
struct ScriptingFactoryLifetime {
    ScriptingFactoryLifetime() { ESTK::OnModuleLoad(); }
    ~ScriptingFactoryLifetime() { ESTK::OnModuleUnload(); }
} g_scriptingFactoryLifetime;

}  // namespace
