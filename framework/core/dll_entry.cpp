/*
 * Loads shared modules by path and tracks them in one process-wide list, so a path asked for again
 * yields the module already listed. Open builds candidate paths and hands each to Load, which
 * searches the list before it asks the platform. Close drops one reference, and the destructor,
 * whichever route led to it, nulls the module's slot and frees the platform handle.
 */
#include "framework/core/dll_entry.h"

#include <cstring>

#include "framework/core/array.h"

namespace QXLibrary {

namespace {

// The process's loaded modules. It holds no reference on them; a freed
// module's slot becomes null and stays until the whole list is emptied.
class LoadedModuleList {
public:
    ~LoadedModuleList() { CloseAll(); }

    // Deletes modules directly instead of releasing them, so callers must have dropped their
    // pointers by then.
    void CloseAll() {
        for (std::size_t i = 0; i < slots.Count(); ++i) {
            DLLENTRY* module = slots.Data()[i];
            if (module == nullptr) continue;
            // The slot is nulled before the delete, so the destructor's own scan no longer finds
            // this module.
            slots.Data()[i] = nullptr;
            delete module;
        }
        slots.Clear();
    }

    ARRAY<DLLENTRY*, 8, 8> slots;
};

LoadedModuleList& Modules() {
    // Built on the first call, which is what lets PrepareList settle its place in the order of
    // static destruction.
    static LoadedModuleList list;
    return list;
}

// Search tables: names are tried as given, then with the module suffix.
constexpr const char* kPrefixes[] = {""};
constexpr const char* kSuffixes[] = {"", ".so"};

}  // namespace

DLLENTRY::DLLENTRY(const char* path, platform::ModuleHandle handle) : handle_(handle) {
    path_.Assign(path);
}

DLLENTRY::~DLLENTRY() {
    // A module released to zero outside Close must not leave a dangling slot.
    auto& slots = Modules().slots;
    for (std::size_t i = 0; i < slots.Count(); ++i)
        if (slots.Data()[i] == this) slots.Data()[i] = nullptr;
    platform::FreeModule(handle_);
}

ISharedLibrary* DLLENTRY::Open(const char* name) {
    if (name == nullptr) return nullptr;
    for (const char* prefix : kPrefixes) {
        for (const char* suffix : kSuffixes) {
            // For "codec" this tries "codec", then "codec.so", and the first that loads wins. Load
            // leaves the count alone, so the caller's reference is added here.
            if (DLLENTRY* module = Load(prefix, name, suffix)) {
                module->AddRef();
                return module;
            }
        }
    }
    return nullptr;
}

DLLENTRY* DLLENTRY::Load(const char* prefix, const char* name, const char* suffix) {
    if (prefix == nullptr || name == nullptr || suffix == nullptr) return nullptr;
    STRINGBUFFER path;
    if (!path.AppendText(prefix) || !path.AppendText(name) || !path.AppendText(suffix) ||
        !path.AppendNul())
        return nullptr;
    auto& slots = Modules().slots;
    // The full candidate path is the key: a module listed as "codec.so" does not match "codec", so
    // that candidate goes to the platform again before the suffixed one is found here.
    for (std::size_t i = 0; i < slots.Count(); ++i) {
        DLLENTRY* module = slots.Data()[i];
        if (module != nullptr && module->MatchesName(path.CStr())) return module;
    }
    platform::ModuleHandle handle = platform::LoadModule(path.CStr());
    if (handle == nullptr) return nullptr;
    auto* module = new (std::nothrow) DLLENTRY(path.CStr(), handle);
    if (module == nullptr) {
        // No object owns the handle yet, so it is freed by hand.
        platform::FreeModule(handle);
        return nullptr;
    }
    if (!slots.Append(module)) {
        // The object owns the handle by now, and its destructor frees it.
        delete module;
        return nullptr;
    }
    return module;
}

bool DLLENTRY::Close(ISharedLibrary* module) {
    if (module == nullptr) return false;
    auto& slots = Modules().slots;
    for (std::size_t i = 0; i < slots.Count(); ++i) {
        // Only pointers are compared, so one that is not listed is never dereferenced.
        if (slots.Data()[i] != module) continue;
        // The destructor clears the slot when this release frees the module.
        return module->Release() == 0;
    }
    return false;
}

void DLLENTRY::CloseAll() {
    Modules().CloseAll();
}

void DLLENTRY::PrepareList() {
    Modules();
}

bool DLLENTRY::IsInListedModule(const void* address) {
    auto& slots = Modules().slots;
    for (std::size_t i = 0; i < slots.Count(); ++i) {
        DLLENTRY* module = slots.Data()[i];
        if (module != nullptr && platform::ModuleHolds(module->handle_, address)) return true;
    }
    return false;
}

std::size_t DLLENTRY::ListedSlots() {
    return Modules().slots.Count();
}

std::size_t DLLENTRY::LoadedCount() {
    std::size_t n = 0;
    auto& slots = Modules().slots;
    for (std::size_t i = 0; i < slots.Count(); ++i)
        if (slots.Data()[i] != nullptr) ++n;
    return n;
}

void* DLLENTRY::GetProcAddress(const char* name) {
    if (name == nullptr) return nullptr;
    return platform::ModuleSymbol(handle_, name);
}

bool DLLENTRY::MatchesName(const char* path) {
    if (path == nullptr || !path_.IsSet()) return false;
    // Exact, case-sensitive, up to and including the terminator.
    return std::strcmp(path_.CStr(), path) == 0;
}

}  // namespace QXLibrary
