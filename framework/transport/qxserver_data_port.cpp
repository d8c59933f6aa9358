/*
 * Checks the environment's choice of data port as text and hands it on as written, so a caller can
 * append it to an address without converting it.
 */
#include "framework/transport/qxserver_data_port.h"

#include <string>

#include "platform/os/known_folders.h"

namespace QXLibrary {

namespace {

bool IsPortNumber(const std::string& text) {
    // Five digits keep the sum at 99999 or less, so it cannot overflow; "00080" passes as 80.
    if (text.empty() || text.size() > 5) return false;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::string QxServerDataPort() {
    const auto chosen = platform::EnvironmentValue(kQxServerDataPortVariable);
    if (!chosen || chosen->empty()) return kQxServerDefaultDataPort;
    return IsPortNumber(*chosen) ? *chosen : std::string();
}

}  // namespace QXLibrary
