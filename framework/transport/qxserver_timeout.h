#pragma once

#include <cstdint>
#include <string>

namespace QXLibrary {

// How long a media-server socket waits for the server: an answer on the
// control connection, the data port's greeting, a send the server does not
// take. 60 s, unless the environment variable KELIX_QNDCI_TIMEOUT names
// another number of seconds (1 to 3600, decimal digits only) for a slow link,
// or for a test that must not sit out a minute. Any other value (empty
// included) is no wait at all: 0, and the socket's open fails naming the
// setting (QxServerTimeoutRefusal) rather than wait a minute the user did not
// ask for. Read at every call: a socket takes the setting at its open.
inline constexpr const char* kQxServerTimeoutVariable = "KELIX_QNDCI_TIMEOUT";
inline constexpr std::int32_t kQxServerDefaultTimeoutSeconds = 60;
inline constexpr std::int32_t kQxServerLongestTimeoutSeconds = 3600;

std::int32_t QxServerTimeoutSeconds();

// Why the setting names no wait, with the value it holds (printable ASCII,
// cut at 32 bytes); "" when QxServerTimeoutSeconds() gives a wait.
std::string QxServerTimeoutRefusal();

}  // namespace QXLibrary
