#pragma once

#include <string>

namespace QXLibrary {

// The media server's data port. Servers listen on 11119; a server on another
// port (a second server on one machine, or a test's own stand-in) is named by
// the environment variable KELIX_QNDCI_DATA_PORT. The URL's port names the RPC
// port only, so the data port cannot travel in the URL.
inline constexpr const char* kQxServerDataPortVariable = "KELIX_QNDCI_DATA_PORT";
inline constexpr const char* kQxServerDefaultDataPort = "11119";

// The port KELIX_QNDCI_DATA_PORT names (1 to 65535, decimal digits only);
// 11119 when the variable is unset or empty; "" when it holds anything else,
// so that a mistyped setting fails the open instead of reaching whatever
// listens on 11119. Read at every call: a socket takes the setting at its open.
std::string QxServerDataPort();

}  // namespace QXLibrary
