/*
 * Builds the absolute path of a codec library from the location of this module.
 */
#include "plugins/encoders/avcpress/codec_library.h"

#include <cstring>

#include "platform/os/process_paths.h"

namespace codeclibrary {

namespace {
// Its address lies inside this module.
void Anchor() {}
}  // namespace

std::string BesideThisModule(const char* dllName) {
    const std::string module = platform::ModulePathOf(reinterpret_cast<const void*>(&Anchor));
    if (module.empty() || dllName == nullptr) return "";
    std::string name = dllName;
    const std::size_t n = name.size();
    // "a.dll" becomes "a.so"; names without that ending pass unchanged.
    if (n >= 4 && name.compare(n - 4, 4, ".dll") == 0) name.replace(n - 4, 4, ".so");
    return platform::FolderOf(module) + "/codecs/" + name;
}

}  // namespace codeclibrary
