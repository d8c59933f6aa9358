#include "platform/os/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Why this thread's last load was refused before the loader saw it ("" when it
// was not); read once, as the loader's own text is.
thread_local std::string refusal;
// errno as the loader left it after this thread's last failed load (0 after a success).
thread_local int loadError = 0;

}  // namespace

ModuleHandle LoadModule(const char* path) {
    refusal.clear();
    loadError = 0;
    if (path == nullptr || *path == 0) return nullptr;
    // The loader reads what it is given to its end: a FIFO would hold it for ever,
    // and a device is no module.
    struct stat st {};
    if (std::strchr(path, '/') != nullptr && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        refusal = std::string(path) + ": not a regular file";
        return nullptr;
    }
    errno = 0;
    ModuleHandle module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    loadError = module == nullptr ? errno : 0;
    return module;
}

bool LastLoadLackedMemory() {
    return loadError == ENOMEM;
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

bool FreeModule(ModuleHandle module) {
    return module != nullptr && dlclose(module) == 0;
}

bool ModuleHolds(ModuleHandle module, const void* address) {
    if (module == nullptr || address == nullptr) return false;
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    // Asking for the already-loaded module by its file name gives its handle
    // without loading anything; compare handles, then drop the extra load.
    void* owner = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (owner == nullptr) return false;
    bool same = owner == module;
    dlclose(owner);
    return same;
}

bool ModuleIsLoaded(const char* path) {
    if (path == nullptr || *path == 0) return false;
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

std::string LastModuleError() {
    if (!refusal.empty()) {
        std::string text;
        text.swap(refusal);
        return text;
    }
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace platform
