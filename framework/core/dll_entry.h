#pragma once

#include <cstddef>

#include "framework/core/stringbuffer.h"
#include "framework/core/usecount.h"
#include "platform/os/module_loader.h"

namespace QXLibrary {

// One loaded shared module as its users see it.
class ISharedLibrary : public virtual IUseCount {
public:
    virtual ~ISharedLibrary() = default;
    // The module's exported function of that name, or null.
    virtual void* GetProcAddress(const char* name) = 0;
    // True when the module was loaded under exactly this path.
    virtual bool MatchesName(const char* path) = 0;
};

// The module loader. Every module is opened through Open; a process-wide list
// of loaded modules makes a path asked for twice share one module, and the
// count decides when it is freed. The list has no lock: modules are opened
// and closed on the thread that adds or unloads plug-ins.
class DLLENTRY : public ISharedLibrary, public USECOUNT {
public:
    // The module for a name, with one reference for the caller, or null. A
    // name holding "/" is tried as that path and with ".so" appended; a bare
    // name goes through the system's module search, likewise with ".so".
    // The current folder and fixed system folders are never prefixed.
    static ISharedLibrary* Open(const char* name);
    // The listed module for prefix + name + suffix (loading it when not yet
    // listed), without a new reference; null when it cannot be loaded.
    static DLLENTRY* Load(const char* prefix, const char* name, const char* suffix);
    // Releases one reference; true when that freed the module.
    static bool Close(ISharedLibrary* module);
    // Frees every listed module whatever its count and empties the list.
    static void CloseAll();
    // Builds the process-wide list now, so that it outlives any object built
    // after it (the plug-in list unloads through it when destroyed).
    static void PrepareList();
    // True when the address lies inside a listed module.
    static bool IsInListedModule(const void* address);
    // Slots in the list (freed modules leave null slots until CloseAll).
    static std::size_t ListedSlots();
    // Modules loaded now.
    static std::size_t LoadedCount();

    void* GetProcAddress(const char* name) override;
    bool MatchesName(const char* path) override;
    const char* Path() const { return path_.CStr(); }

    // Frees the module; its slot in the list becomes null.
    ~DLLENTRY() override;

private:
    DLLENTRY(const char* path, platform::ModuleHandle handle);

    STRINGBUFFER path_;
    platform::ModuleHandle handle_;
};

}  // namespace QXLibrary
