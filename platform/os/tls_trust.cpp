/*
 * Looks the path up in the environment anew at each call.
 */
#include "platform/os/tls_trust.h"

#include "platform/os/known_folders.h"

namespace platform {

std::string ExtraTrustedCaFile() {
    return EnvironmentValue("KELIX_TLS_CA_FILE").value_or(std::string());
}

}  // namespace platform
