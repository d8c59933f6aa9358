#pragma once

#include <cstdint>

namespace QXLibrary {

// Installs the sockets this module can serve from its own code as the
// built-in set of its plug-in lists: the file reader and writer (54, 55), the
// FTP read and write sockets (56, 57) and the media-server sockets (66 to
// 70). A list serves them while its built-in flag is set; ids 58 to 65 stay
// with registered fabricators. The module calls this once while it loads.
bool RegisterBuiltInSockets();

// Removes them again (the module's unload).
void UnregisterBuiltInSockets();

// Creates the built-in socket of one id as its IKelixSocket, count 0.
bool CreateBuiltInSocket(std::uint32_t id, void** object);

}  // namespace QXLibrary
