#pragma once

#include <cstdint>

#include "framework/core/plugin_interface.h"

// The runtime of a Kelix plug-in module. The module carries its own build of
// the framework (the static libraries are linked into it), so it has its own
// plug-in list, its own current-list pointer and its own loaded-module list.
// The current list starts at the module's own list, which fabricates nothing
// until its built-in flag is set (then it serves the built-in sockets 54 to
// 57 and 66 to 70 from the module's own code); the host's "DllSetPluginList"
// replaces it with the host's list.
//
// A module built with kelix_plugin_module() exports exactly seven entries:
// the five the host binds, "DllCanUnloadNow" (always 0) and "DllMain"
// (always success). It supplies what it serves by defining
// KelixPlugin::ThisModule().
namespace KelixPlugin {

struct ModuleEntries {
    // Called by "DllInitialise"; null counts as success.
    bool (*initialise)() = nullptr;
    // Called by "DllUninitialise"; may be null.
    void (*uninitialise)() = nullptr;
    // The ids the module serves; the array stays valid while the module is loaded.
    bool (*objectList)(const std::uint32_t** ids, std::uint64_t* count) = nullptr;
    // Makes the object of one of those ids, count 0.
    KelixDLL::FabricateFunction fabricate = nullptr;
};

// Defined once by every plug-in module.
const ModuleEntries& ThisModule();

// What the exported entries do.
bool Initialise();
void Uninitialise();
bool GetObjectList(const std::uint32_t** ids, std::uint64_t* count);
bool FabricateObject(std::uint32_t id, void** object);
bool SetPluginList(KelixDLL::IKelixPluginList* list);

// Module load and unload: the built-in sockets join and leave the module's set.
void PrepareModule();
void FinishModule();

// The module's own list, and the list its code fabricates through now.
KelixDLL::IKelixPluginList* OwnList();
KelixDLL::IKelixPluginList* CurrentList();

}  // namespace KelixPlugin
