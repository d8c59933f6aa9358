#pragma once

#include <cstdlib>
#include <string>

#include "platform/codecs/mc_callbacks.h"
#include "platform/os/module_loader.h"
#include "toolkit/utf.h"

// Loading of a codec library and the callback record handed to it. Narrow
// names for the encoders, wide (UTF-16) names for the decoders.
namespace MCL {

template <class Ch>
class BasicMCLoader {
public:
    BasicMCLoader() {
        record_.context = this;
        record_.allocate = [](void*, std::size_t size) { return std::malloc(size); };
        record_.release = [](void*, void* memory) { std::free(memory); };
        record_.reallocate = [](void*, void* memory, std::size_t size) {
            return std::realloc(memory, size);
        };
        for (auto& message : record_.message) message = &Silent;
    }
    BasicMCLoader(const BasicMCLoader&) = delete;
    BasicMCLoader& operator=(const BasicMCLoader&) = delete;
    virtual ~BasicMCLoader() { Unload(); }

    // Loads the module at an absolute path; true when it is loaded. A module
    // loaded before is released first.
    virtual bool Load(const Ch* file_name) {
        Unload();
        if (file_name == nullptr) return false;
        module_ = platform::LoadModule(Narrow(file_name).c_str());
        return module_ != nullptr;
    }
    void Unload() {
        if (module_ != nullptr) platform::FreeModule(module_);
        module_ = nullptr;
    }
    // An entry of the loaded module, or null.
    void* Entry(const char* name) const { return platform::ModuleSymbol(module_, name); }
    platform::ModuleHandle Module() const { return module_; }
    platform::codecs::CallbackRecord* Callbacks() { return &record_; }

private:
    static void Silent(void*, const char*, ...) {}
    static std::string Narrow(const char* name) { return name; }
    static std::string Narrow(const char16_t* name) {
        return TK::Utf16ToUtf8(name, TK::TextLength(name));
    }

    platform::ModuleHandle module_ = nullptr;
    platform::codecs::CallbackRecord record_;
};

template <class Ch>
class DelayedMCLoader : public BasicMCLoader<Ch> {};

// The loader a codec object derives from; the second argument numbers the
// libraries one object loads (one for every codec here).
template <class Ch, int Count = 1>
class MCLoader : public DelayedMCLoader<Ch> {
    static_assert(Count == 1, "one library per loader");
};

}  // namespace MCL
