#pragma once

#include <cstdint>

#include "contract/typed_creation.h"

namespace QXLibrary {

// Object ids of the file sockets.
constexpr std::int32_t kFileReaderObjectId = KelixObjectId::kFileReader;
constexpr std::int32_t kFileWriterObjectId = KelixObjectId::kFileWriter;

// Creates the file reader (54) or writer (55) as its IKelixSocket with a
// count of 0; false for another id or when the object cannot be made.
bool FabricateFileSocket(std::uint32_t id, void** object);

// Installs both as built-in sockets of this module's plug-in lists (served
// while a list's built-in flag is set).
bool RegisterFileSocketCreators();

}  // namespace QXLibrary
