/*
 * Turns an environment variable into a wait in seconds and, when its value is unusable, into a
 * message that quotes it. Both functions read the variable afresh, and 0 is the shared sign for an
 * unusable value.
 */
#include "framework/transport/qxserver_timeout.h"

#include <string>

#include "platform/os/known_folders.h"

namespace QXLibrary {

std::int32_t QxServerTimeoutSeconds() {
    const auto chosen = platform::EnvironmentValue(kQxServerTimeoutVariable);
    if (!chosen) return kQxServerDefaultTimeoutSeconds;
    // Four characters bound the sum at 9999, so it cannot overflow: "0060" gives 60, "00060" gives
    // 0.
    if (chosen->empty() || chosen->size() > 4) return 0;
    std::int32_t seconds = 0;
    for (const char c : *chosen) {
        if (c < '0' || c > '9') return 0;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds >= 1 && seconds <= kQxServerLongestTimeoutSeconds ? seconds : 0;
}

std::string QxServerTimeoutRefusal() {
    if (QxServerTimeoutSeconds() > 0) return "";
    constexpr std::size_t kMostShown = 32;
    const std::string value = platform::EnvironmentValue(kQxServerTimeoutVariable).value_or("");
    std::string shown;
    for (const char c : value.substr(0, kMostShown)) shown += c >= 0x20 && c < 0x7F ? c : '?';
    if (value.size() > kMostShown) shown += "...";
    return std::string(kQxServerTimeoutVariable) + " \"" + shown +
           "\" names no number of seconds from 1 to " +
           std::to_string(kQxServerLongestTimeoutSeconds);
}

}  // namespace QXLibrary
