#pragma once

#include <unistd.h>

#include <cstdlib>

// A test plug-in's unloading held on the test's word, for tests of what a program says
// while its modules unload: with KELIX_TEST_HOLD_UNLOAD naming a file, the module's
// uninitialise waits until that file exists (two minutes at most). The test makes the file
// once it has seen what it looks for, so nothing hangs on how fast the machine is.
namespace testplugins {

inline constexpr char kHoldUnloadVariable[] = "KELIX_TEST_HOLD_UNLOAD";

inline void HoldUnloadWhileAsked() {
    const char* release = std::getenv(kHoldUnloadVariable);
    if (release == nullptr || *release == 0) return;
    for (int i = 0; i < 1200 && ::access(release, F_OK) != 0; ++i) ::usleep(100 * 1000);
}

}  // namespace testplugins
