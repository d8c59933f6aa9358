// "braidfrag": the fragmented-MP4 multiplexers. Object 35 is the standalone
// writer, whose bytes go to the output callback it is initialised with; the
// others are HLS presentations that open their own files, in the mode their
// id names.
#include <new>

#include "contract/typed_creation.h"
#include "framework/pluginside/plugin_module.h"
#include "plugins/fmp4/moof_multiplexer.h"
#include "plugins/fmp4/mp4_hls_multiplexer.h"

namespace {

using namespace KelixObjectId;

constexpr std::uint32_t kStandaloneId = kMoofMultiplexer;
constexpr std::uint32_t kIds[] = {
    kStandaloneId,           kHlsFmp4Multiplexer,          kHlsFmp4RenditionMultiplexer,
    kHlsMetadataMultiplexer, kHlsClosedCaptionMultiplexer, kHlsThumbnailMultiplexer};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    if (ids == nullptr || count == nullptr) return false;
    *ids = kIds;
    *count = sizeof kIds / sizeof kIds[0];
    return true;
}

// The presentation mode of an HLS id, or -1.
std::int32_t ModeOf(std::uint32_t id) {
    switch (id) {
        case kHlsFmp4Multiplexer:
        case kHlsFmp4RenditionMultiplexer:
            return 0;
        case kHlsMetadataMultiplexer:
            return 1;
        case kHlsClosedCaptionMultiplexer:
            return 2;
        case kHlsThumbnailMultiplexer:
            return 3;
        default:
            return -1;
    }
}

// The new object goes out with a count of 0.
bool Fabricate(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    if (id == kStandaloneId) {
        auto* multiplexer = new (std::nothrow) MOOFMULTIPLEXER(false, true);
        if (multiplexer == nullptr) return false;
        *object = multiplexer->GetInterface();
        return true;
    }
    const std::int32_t mode = ModeOf(id);
    if (mode < 0) return false;
    auto* presentation = new (std::nothrow) MP4HLSMULTIPLEXER(mode);
    if (presentation == nullptr) return false;
    *object = presentation->GetInterface();
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const KelixPlugin::ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
