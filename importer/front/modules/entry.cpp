// The importer module's entry: the host calls it with a selector, its
// standard parameters and two selector-specific parameters.
#include <cstdlib>

#include "importer/front/ingestor.h"
#include "importer/front/source_makers.h"
#include "platform/hostsdk/importer_host.h"
#include "platform/os/export.h"
#include "platform/os/known_folders.h"

namespace {

// The module's stream sources are known from the moment it is loaded. A host
// that stands in for another program names it in KELIX_HOST_PROGRAM; the
// configuration derives the application from that program's folder.
struct ModuleLifetime {
    ModuleLifetime() {
        PRIM::RegisterSourceMakers();
        if (const char* program = std::getenv("KELIX_HOST_PROGRAM")) {
            if (*program != 0) platform::SetHostProgramPath(program);
        }
    }
} moduleLifetime;

}  // namespace

KELIX_EXPORT hostsdk::Result xImportEntry(std::int32_t selector,
                                          hostsdk::ImportStandardParameters* standard, void* param1,
                                          void* param2) {
    return PRIM::ImportEntry(selector, standard, param1, param2);
}
