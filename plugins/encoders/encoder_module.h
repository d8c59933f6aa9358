#pragma once

#include <cstdint>
#include <new>

#include "framework/pluginside/plugin_module.h"

// The exports of a pass-through encoder module: a two-entry id table, and a
// fabricate entry that makes the module's one encoder for whichever id it is
// asked (the module is registered only for its own ids).
namespace EncoderModule {

template <const std::uint32_t* Ids>
bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    *ids = Ids;
    *count = 2;
    return true;
}

// The new encoder's media interface goes out with a count of 0.
template <class Encoder>
bool Fabricate(std::uint32_t, void** object) {
    auto* encoder = new (std::nothrow) Encoder();
    if (encoder == nullptr) return false;
    auto* face = encoder->GetInterface();
    *object = face;
    if (face == nullptr) delete encoder;
    return face != nullptr;
}

template <const std::uint32_t* Ids, class Encoder>
const KelixPlugin::ModuleEntries& Entries() {
    static const KelixPlugin::ModuleEntries entries{nullptr, nullptr, &ObjectList<Ids>,
                                                    &Fabricate<Encoder>};
    return entries;
}

}  // namespace EncoderModule
