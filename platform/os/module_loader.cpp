#include "platform/os/module_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Why this thread's last load was refused before the loader saw it ("" when it
// was not); read once, as the loader's own text is.
thread_local std::string refusal;
// The loader's text for this thread's last failed load, taken when it failed (a later
// call of the loader's would replace it); read once.
thread_local std::string failure;
// This thread's last load failed for lack of memory or address space.
thread_local bool lackedMemory = false;

// Whether a load that failed with `text` failed for lack of memory. The loader need not
// leave errno set: its text says "out of memory" for its own allocations, but only
// "failed to map segment from shared object" when mapping the module or one it needs
// failed, after it has unmapped what it had mapped (so no reservation made now shows the
// want). Under an address-space limit a failed mapping is taken for the limit's doing;
// without one, only when a reservation of the module's size fails too, so that a file the
// system will not map (no exec rights on its mount) is not.
bool LackedMemory(int error, const std::string& text, const struct stat* file) {
    if (error == ENOMEM || text.find("out of memory") != std::string::npos ||
        text.find(std::strerror(ENOMEM)) != std::string::npos)
        return true;
    if (text.find("failed to map segment") == std::string::npos) return false;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    const size_t length = file != nullptr && file->st_size > 0 ? size_t(file->st_size) : 1;
    void* reserved =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return errno == ENOMEM;
    munmap(reserved, length);
    return false;
}

}  // namespace

ModuleHandle LoadModule(const char* path) {
    refusal.clear();
    failure.clear();
    lackedMemory = false;
    if (path == nullptr || *path == 0) return nullptr;
    // The loader reads what it is given to its end: a FIFO would hold it for ever,
    // and a device is no module.
    struct stat st {};
    const bool named = std::strchr(path, '/') != nullptr && ::stat(path, &st) == 0;
    if (named && !S_ISREG(st.st_mode)) {
        refusal = std::string(path) + ": not a regular file";
        return nullptr;
    }
    errno = 0;
    ModuleHandle module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    const int error = errno;
    const char* text = dlerror();
    failure = text != nullptr ? text : "";
    lackedMemory = LackedMemory(error, failure, named ? &st : nullptr);
    return nullptr;
}

bool LastLoadLackedMemory() {
    return lackedMemory;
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
    for (std::string* held : {&refusal, &failure}) {
        if (held->empty()) continue;
        std::string text;
        text.swap(*held);
        return text;
    }
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace platform
