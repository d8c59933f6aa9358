/*
 * Forwards each call to the plug-in list that CurrentPluginList points at and hands back the
 * list's answer. The null test short-circuits, so with no current list nothing is called. A false
 * result can therefore mean either no list or a false from the list itself.
 */
#include "framework/core/plugin_clients.h"

namespace KelixDLL {

bool ScanFolder(const char* folder) {
    return CurrentPluginList != nullptr && CurrentPluginList->ScanFolder(folder);
}

bool AddFolder(const char* folder) {
    return CurrentPluginList != nullptr && CurrentPluginList->AddFolder(folder);
}

bool AddLibrary(const char* path) {
    return CurrentPluginList != nullptr && CurrentPluginList->AddLibrary(path);
}

// With no current list, object is not written, so test the result before using it.
bool FabricateObject(std::int32_t id, void** object) {
    return CurrentPluginList != nullptr && CurrentPluginList->FabricateObject(id, object);
}

bool GetFolders(STRINGBUFFER* folders) {
    return CurrentPluginList != nullptr && CurrentPluginList->GetFolders(folders);
}

bool SetBuiltIn(bool flag) {
    return CurrentPluginList != nullptr && CurrentPluginList->SetBuiltIn(flag);
}

bool AddAlias(std::int32_t from, std::int32_t to) {
    return CurrentPluginList != nullptr && CurrentPluginList->AddAlias(from, to);
}

bool GetModuleInfo(STRINGBUFFER* path, STRINGBUFFER* version) {
    return CurrentPluginList != nullptr && CurrentPluginList->GetModuleInfo(path, version);
}

bool GetModuleTimes(STRINGBUFFER* local, STRINGBUFFER* utc) {
    return CurrentPluginList != nullptr && CurrentPluginList->GetModuleTimes(local, utc);
}

bool UnloadAll() {
    return CurrentPluginList != nullptr && CurrentPluginList->UnloadAll();
}

}  // namespace KelixDLL
