#pragma once

#include <cstdlib>

// A test reader paced as a live input: with KELIX_TEST_READ_PACE_MS set, each packet waits
// that many milliseconds first, so a job runs for seconds however fast the machine decodes
// and a test's stop comes while it runs.
namespace testplugins {

inline constexpr char kReadPaceVariable[] = "KELIX_TEST_READ_PACE_MS";

inline int ReadPaceMilliseconds() {
    const char* pace = std::getenv(kReadPaceVariable);
    return pace == nullptr ? 0 : std::atoi(pace);
}

}  // namespace testplugins
