// Test plug-in "kelix_test_lavf": the libavformat demultiplexer under the ids
// of the HLS, MXF, MXF OP-Atom and MOV/MP4 inputs, and under 14, 19 and 20
// when the test ids variable names them. Its unloading waits while
// KELIX_TEST_HOLD_UNLOAD asks (unload_hold.h).
#include <vector>

#include "framework/pluginside/plugin_module.h"
#include "testing/plugins/lavf_demuxer/lavf_demultiplexer.h"
#include "testing/plugins/test_ids.h"
#include "testing/plugins/unload_hold.h"

namespace {

const std::vector<std::uint32_t>& Ids() {
    static std::vector<std::uint32_t> ids;
    ids =
        testplugins::ServedIds({std::begin(lavfdemux::kServedIds), std::end(lavfdemux::kServedIds)},
                               &lavfdemux::AcceptsBorrowedId);
    return ids;
}

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    const std::vector<std::uint32_t>& served = Ids();
    *ids = served.data();
    *count = served.size();
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    const bool borrowed = lavfdemux::AcceptsBorrowedId(id);
    bool fixed = false;
    for (std::uint32_t served : lavfdemux::kServedIds) fixed = fixed || served == id;
    if (!fixed && !borrowed) return false;
    IKelixDemultiplexer* made = new (std::nothrow) lavfdemux::LAVFDEMULTIPLEXER();
    if (made == nullptr) return false;
    *object = made;
    return true;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, &testplugins::HoldUnloadWhileAsked,
                                       &ObjectList, &Fabricate};
    return entries;
}
