// Test plug-in "kelix_test_h264_decoder": object 86, the H.264 decoder.
#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/h264_decoder/h264_decoder.h"

namespace {

// Also served as 111, the id the default codec aliases give H.264 decoding,
// so jobs reach it without an alias of their own.
constexpr std::uint32_t kAliasedH264DecoderId = 111;
const std::uint32_t kIds[] = {testplugins::kH264DecoderId, kAliasedH264DecoderId};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    *ids = kIds;
    *count = 2;
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    if (id != testplugins::kH264DecoderId && id != kAliasedH264DecoderId) return false;
    auto* decoder = new (std::nothrow) testplugins::H264DECODER();
    if (decoder == nullptr) return false;
    *object = static_cast<IKelixVideoDecoder*>(decoder);
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
