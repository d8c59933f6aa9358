#pragma once

#include <cstdint>

namespace QXLibrary {

// Object ids of the file sockets.
constexpr std::int32_t kFileReaderObjectId = 54;
constexpr std::int32_t kFileWriterObjectId = 55;

// Creates the file reader (54) or writer (55) as its IKelixSocket with a
// count of 0; false for another id or when the object cannot be made.
bool FabricateFileSocket(std::uint32_t id, void** object);

// Installs both as built-in sockets of this module's plug-in lists (served
// while a list's built-in flag is set).
bool RegisterFileSocketCreators();

}  // namespace QXLibrary
