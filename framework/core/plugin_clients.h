#pragma once

#include <cstdint>

#include "framework/core/plugin_interface.h"

class STRINGBUFFER;

// Framework code reaches the plug-in list only through these wrappers over
// CurrentPluginList; each returns false while no list is current.
namespace KelixDLL {

bool ScanFolder(const char* folder);
bool AddFolder(const char* folder);
bool AddLibrary(const char* path);
bool FabricateObject(std::int32_t id, void** object);
bool GetFolders(STRINGBUFFER* folders);
bool SetBuiltIn(bool flag);
bool AddAlias(std::int32_t from, std::int32_t to);
bool GetModuleInfo(STRINGBUFFER* path, STRINGBUFFER* version);
bool GetModuleTimes(STRINGBUFFER* local, STRINGBUFFER* utc);
bool UnloadAll();

}  // namespace KelixDLL
