#pragma once

#include <cstddef>
#include <cstring>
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

// Loads the library unless the loader holds one already (from path, or
// when that is empty from beside this module) and resolves its entries;
// false when either fails.
// The entries land in a record of N function pointers in the names' order.
template <class Loader, class Entries, std::size_t N>
bool LoadEntries(Loader& loader, const std::string& path, const char* dllName,
                 const char* const (&names)[N], Entries* entries) {
    static_assert(sizeof(Entries) == N * sizeof(void*));
    if (loader.Module() == nullptr) {
        const std::string file = path.empty() ? BesideThisModule(dllName) : path;
        if (file.empty() || !loader.Load(file.c_str())) return false;
    }
    void* slots[N];
    if (!Resolve(loader, names, slots, N)) return false;
    std::memcpy(static_cast<void*>(entries), slots, sizeof slots);
    return true;
}

}  // namespace codeclibrary
