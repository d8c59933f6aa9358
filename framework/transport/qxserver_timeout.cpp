#include "framework/transport/qxserver_timeout.h"

#include <string>

#include "platform/os/known_folders.h"

namespace QXLibrary {

std::int32_t QxServerTimeoutSeconds() {
    const auto chosen = platform::EnvironmentValue(kQxServerTimeoutVariable);
    if (!chosen || chosen->empty() || chosen->size() > 4) return kQxServerDefaultTimeoutSeconds;
    std::int32_t seconds = 0;
    for (const char c : *chosen) {
        if (c < '0' || c > '9') return kQxServerDefaultTimeoutSeconds;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds >= 1 && seconds <= kQxServerLongestTimeoutSeconds
               ? seconds
               : kQxServerDefaultTimeoutSeconds;
}

}  // namespace QXLibrary
