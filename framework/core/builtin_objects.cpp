/*
 * Keeps a table of creation functions indexed by object id, which one function fills or empties
 * and the other looks up and calls.
 */
#include "framework/core/builtin_objects.h"

namespace KelixDLL {

namespace {
FabricateFunction builtInCreators[kObjectIdCount] = {};
}

bool CreateBuiltInObject(std::int32_t id, void** object, bool* created) {
    // A negative id becomes a huge unsigned value, so the single upper-bound check rejects it too.
    auto index = static_cast<std::uint32_t>(id);
    if (index >= kObjectIdCount || builtInCreators[index] == nullptr) return false;
    void* made = nullptr;
    bool ok = builtInCreators[index](index, &made) && made != nullptr;
    if (ok && object != nullptr) *object = made;
    if (created != nullptr) *created = ok;
    return true;
}

bool SetBuiltInCreator(std::int32_t id, FabricateFunction create) {
    auto index = static_cast<std::uint32_t>(id);
    if (index >= kObjectIdCount) return false;
    builtInCreators[index] = create;
    return true;
}

}  // namespace KelixDLL
