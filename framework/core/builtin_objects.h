#pragma once

#include <cstdint>

#include "framework/core/plugin_interface.h"

namespace KelixDLL {

// The objects a module's plug-in list can serve from its own code while its
// built-in flag is set (the socket classes install their creation functions
// here). Every slot is empty until a creator is installed.

// True when the set serves the id; *created then holds the creation's result
// (false also when the creator stored a null object).
bool CreateBuiltInObject(std::int32_t id, void** object, bool* created);

// Installs the creator of one id, or removes it with null; false for an id
// outside 0..193.
bool SetBuiltInCreator(std::int32_t id, FabricateFunction create);

}  // namespace KelixDLL
