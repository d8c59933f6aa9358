#pragma once

#include <cstdint>

class STRINGBUFFER;

namespace KelixDLL {

// Object ids index a table of this many fabricators (0 to 193).
constexpr std::uint32_t kObjectIdCount = 194;

// Creates the object of an id and stores its main interface; the object is
// handed out with a count of 0 (the caller adds the references it keeps).
using FabricateFunction = bool (*)(std::uint32_t id, void** object);

// The plug-in list as modules see it. It carries no reference count: a module
// keeps the pointer it is given for as long as it stays loaded.
class IKelixPluginList {
public:
    // Adds every sub-folder named "*.plugins" of the folder.
    virtual bool ScanFolder(const char* folder) = 0;
    // Records the folder and adds its libraries.
    virtual bool AddFolder(const char* folder) = 0;
    // Opens one module and registers the ids it serves.
    virtual bool AddLibrary(const char* path) = 0;
    // Stores the fabricator of one id (0 to 193) in place of any earlier one.
    virtual bool SetFabricator(std::int32_t id, FabricateFunction function) = 0;
    virtual bool FabricateObject(std::int32_t id, void** object) = 0;
    // The folder paths in the order added, joined by ";".
    virtual bool GetFolders(STRINGBUFFER* folders) = 0;
    virtual bool SetBuiltIn(bool flag) = 0;
    virtual bool AddAlias(std::int32_t from, std::int32_t to) = 0;
    // Path and file version of the process's executable.
    virtual bool GetModuleInfo(STRINGBUFFER* path, STRINGBUFFER* version) = 0;
    // Local and UTC date-times taken when the list was built.
    virtual bool GetModuleTimes(STRINGBUFFER* local, STRINGBUFFER* utc) = 0;
    // Uninitialises and frees every module.
    virtual bool UnloadAll() = 0;

protected:
    ~IKelixPluginList() = default;
};

// The five entries every plug-in module exports (by these names).
using DllInitialiseFunction = bool (*)();
using DllUninitialiseFunction = void (*)();
using DllGetObjectListFunction = bool (*)(const std::uint32_t** ids, std::uint64_t* count);
using DllFabricateObjectFunction = FabricateFunction;
using DllSetPluginListFunction = bool (*)(IKelixPluginList* list);

constexpr const char* kDllInitialise = "DllInitialise";
constexpr const char* kDllUninitialise = "DllUninitialise";
constexpr const char* kDllGetObjectList = "DllGetObjectList";
constexpr const char* kDllFabricateObject = "DllFabricateObject";
constexpr const char* kDllSetPluginList = "DllSetPluginList";

// The module's current list: the module's own list until a host hands its
// list over through "DllSetPluginList". Every framework object is created
// through it.
extern IKelixPluginList* CurrentPluginList;

// Stores the list in CurrentPluginList; true when it is not null.
bool SetPluginList(IKelixPluginList* list);

// This module's own list object (what CurrentPluginList names in a host).
IKelixPluginList* ModulePluginList();

}  // namespace KelixDLL
