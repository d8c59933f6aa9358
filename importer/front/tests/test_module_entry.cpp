// The importer module as the import host's tests load it: the module's entry
// with the file test source behind its pipelines ("file:" URLs of local
// H.264 files, and the standing web source's warm-up).
#include "importer/front/ingestor.h"
#include "importer/front/tests/front_test_source.h"
#include "platform/hostsdk/importer_host.h"
#include "platform/os/export.h"

namespace {

struct ModuleLifetime {
    ModuleLifetime() {
        DPIPEL::RegisterSourceMaker(DPIPEL::SourceKind::Hls, &fronttest::FrontTestSource::Make);
        fronttest::FrontTestSource::withAudio = true;
    }
} moduleLifetime;

}  // namespace

KELIX_EXPORT hostsdk::Result xImportEntry(std::int32_t selector,
                                          hostsdk::ImportStandardParameters* standard, void* param1,
                                          void* param2) {
    return PRIM::ImportEntry(selector, standard, param1, param2);
}
