// Test plug-in "kelix_test_h264_decoder": object 86, the H.264 decoder.
#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/h264_decoder/h264_decoder.h"

namespace {

const std::uint32_t kIds[] = {testplugins::kH264DecoderId};

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    *ids = kIds;
    *count = 1;
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    if (id != testplugins::kH264DecoderId) return false;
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
