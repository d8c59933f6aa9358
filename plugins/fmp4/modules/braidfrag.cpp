// "braidfrag": the fragmented-MP4 multiplexers. Object 35 is the standalone
// writer, whose bytes go to the output callback it is initialised with; the
// others are HLS presentations that open their own files, in the mode their
// id names.
#include <new>

#include "framework/pluginside/plugin_module.h"
#include "plugins/fmp4/moof_multiplexer.h"
#include "plugins/fmp4/mp4_hls_multiplexer.h"

namespace {

constexpr std::uint32_t kStandaloneId = 35;
constexpr std::uint32_t kIds[] = {kStandaloneId, 36, 37, 33, 32, 34};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    if (ids == nullptr || count == nullptr) return false;
    *ids = kIds;
    *count = sizeof kIds / sizeof kIds[0];
    return true;
}

// The presentation mode of an HLS id, or -1.
std::int32_t ModeOf(std::uint32_t id) {
    switch (id) {
        case 36:
        case 37:
            return 0;
        case 33:
            return 1;
        case 32:
            return 2;
        case 34:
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
