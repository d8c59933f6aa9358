#pragma once
// Where TLS clients find the certificates they trust beyond the system store: the file
// named by KELIX_TLS_CA_FILE (tests point it at their own authority); empty when the
// variable is not set, and the system store alone is trusted.

#include <string>

namespace platform {

std::string ExtraTrustedCaFile();

}  // namespace platform
