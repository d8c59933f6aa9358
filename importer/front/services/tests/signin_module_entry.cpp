// The importer module for the sign-in tests through importhost: the module's entry with
// the file test source behind its pipelines, its scripting and hook entries, and the
// shared HTTP downloader started once the importer is initialised, as the standing web
// source does in the full module (the downloader creates the sign-in manager).
#include "importer/front/ingestor.h"
#include "importer/front/tests/front_test_source.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/property_bag.h"
#include "platform/hostsdk/importer_host.h"
#include "platform/os/export.h"

namespace {

struct ModuleLifetime {
    ModuleLifetime() {
        DPIPEL::RegisterSourceMaker(DPIPEL::SourceKind::Hls, &fronttest::FrontTestSource::Make);
    }
} moduleLifetime;

bool downloaderHeld = false;

}  // namespace

KELIX_EXPORT hostsdk::Result xImportEntry(std::int32_t selector,
                                          hostsdk::ImportStandardParameters* standard, void* param1,
                                          void* param2) {
    if (selector == hostsdk::kImpShutdown && downloaderHeld) {
        HLS::ReleaseSharedDownloader();
        downloaderHeld = false;
    }
    const hostsdk::Result result = PRIM::ImportEntry(selector, standard, param1, param2);
    if (selector == hostsdk::kImpInit && result == 0 && ProcessPropertyBag() != nullptr) {
        downloaderHeld = HLS::AcquireSharedDownloader(*ProcessPropertyBag()) != nullptr;
    }
    return result;
}
