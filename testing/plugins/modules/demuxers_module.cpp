// Test plug-in "kelix_test_demuxers": the caption text demultiplexer (21) and
// the WAV and raw PCM demultiplexer (22).
#include <vector>

#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/test_demultiplexers.h"

namespace {

const std::uint32_t kIds[] = {testplugins::kSccDemultiplexerId, testplugins::kWavDemultiplexerId};

// The ids live in a constant array, so the pointer handed out stays valid after the return.
bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    *ids = kIds;
    *count = sizeof kIds / sizeof kIds[0];
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    // Typed as the interface so that the untyped pointer stored in *object holds the address of
    // the IKelixDemultiplexer part, whichever class was made.
    IKelixDemultiplexer* made = nullptr;
    if (id == testplugins::kSccDemultiplexerId)
        made = new testplugins::SCCDEMULTIPLEXER();
    else if (id == testplugins::kWavDemultiplexerId)
        made = new testplugins::WAVDEMULTIPLEXER();
    // An unknown id leaves *object untouched.
    if (made == nullptr) return false;
    *object = made;
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, nullptr, &ObjectList, &Fabricate};
    return entries;
}
