#pragma once

#include <string>

namespace platform {

// A loaded shared module (dlopen handle); null when none.
using ModuleHandle = void*;

// Loads a module with every symbol bound now and kept local to it
// (dlopen RTLD_NOW | RTLD_LOCAL). A name without "/" goes through the
// loader's own search path; a name with "/" is taken as that path only, and
// only when it is a regular file (a FIFO would hold the loader for ever).
ModuleHandle LoadModule(const char* path);
// The address of an exported symbol, or null (also for a null handle or name).
void* ModuleSymbol(ModuleHandle module, const char* name);
// Drops one load of the module; false for a null handle or a failed close.
bool FreeModule(ModuleHandle module);
// True when the code or data address lies inside the given loaded module.
bool ModuleHolds(ModuleHandle module, const void* address);
// True when a module of exactly this path is loaded now (nothing is loaded).
bool ModuleIsLoaded(const char* path);
// True when this thread's last load failed for lack of memory or address space (the
// loader's text then says only that it "failed to map segment from shared object").
bool LastLoadLackedMemory();
// The loader's text for the last failure of this thread ("" when none).
std::string LastModuleError();

}  // namespace platform
