/*
 * Keeps the deterministic mode in the process environment, read afresh on each call, so a change
 * takes effect at the next stamp.
 */
#include "platform/os/deterministic_run.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool DeterministicRun() {
    const char* value = std::getenv(kDeterministicVariable);
    // Only exactly "1" turns it on; "true" or "01" does not.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void SetDeterministicRun(bool on) {
    if (on)
        setenv(kDeterministicVariable, "1", 1);
    else
        unsetenv(kDeterministicVariable);
}

std::int64_t StampedUtcSeconds(std::int64_t now) {
    return DeterministicRun() ? kDeterministicUtcSeconds : now;
}

}  // namespace platform
