#pragma once

#include <cstddef>
#include <string>

// Where the encoders find their codec libraries: the "codecs" folder beside
// the module that holds the encoder, by absolute path only.
namespace codeclibrary {

// "<folder of this module>/codecs/<name>.so" for "<name>.dll"; "" when the
// module's own path cannot be read.
std::string BesideThisModule(const char* dllName);

// Reads each named entry of the loaded library into its slot; false when
// any is missing (all slots are then cleared).
template <class Loader>
bool Resolve(const Loader& loader, const char* const* names, void** slots, std::size_t count) {
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        slots[i] = loader.Entry(names[i]);
        if (slots[i] == nullptr) all = false;
    }
    if (!all)
        for (std::size_t i = 0; i < count; ++i) slots[i] = nullptr;
    return all;
}

}  // namespace codeclibrary
