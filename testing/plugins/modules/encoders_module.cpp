// Test plug-in "kelix_test_encoders": the pass-through encoder for ids 101
// (video) and 11 (audio), and for the encoder ids of KELIX_TEST_PLUGIN_IDS.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/passthrough_encoder.h"
#include "testing/plugins/test_ids.h"

namespace {

// Backs the pointer that ObjectList hands out, so it must outlive the call; a later ObjectList
// call replaces the contents and may invalidate that pointer.
std::vector<std::uint32_t> servedIds;

bool IsEncoderId(std::uint32_t id) {
    return testplugins::EncoderMediaType(id) != 0;
}

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    servedIds = testplugins::ServedIds({101, 11}, &IsEncoderId);
    *ids = servedIds.data();
    *count = servedIds.size();
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    std::uint32_t mediaType = testplugins::EncoderMediaType(id);
    if (mediaType == 0) return false;
    // Read at each fabrication, so a change affects only encoders made later; nothing but the
    // exact text "1" turns the thread on.
    const char* threads = std::getenv(testplugins::kEncoderThreadsVariable);
    bool ownThread = threads != nullptr && std::strcmp(threads, "1") == 0;
    // The class has several interface bases at different addresses, so the caller gets the one for
    // its media type, not the object's own address.
    auto* encoder = new testplugins::PASSTHROUGHENCODER(mediaType, ownThread);
    *object = encoder->InterfaceFor(mediaType);
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
