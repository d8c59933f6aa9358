#pragma once

#include <cstdint>

namespace platform {

// A deterministic run writes the same bytes for the same input and settings every time, so
// whole output files can be compared with checked-in checksums: the times stamped into the
// outputs are one fixed time, identifiers count from a fixed seed, the host executable is
// named without its folder and encoders run on one thread. Products never set it; tests
// and `exporthost --deterministic 1` do, through the process environment, so every module
// loaded into the process (each with its own copy of this code) sees the same answer.
inline constexpr const char* kDeterministicVariable = "KELIX_DETERMINISTIC";

// 2001-01-01 00:00:00 UTC: the creation and module times a deterministic run writes.
inline constexpr std::int64_t kDeterministicUtcSeconds = 978307200;

// True when KELIX_DETERMINISTIC is "1".
bool DeterministicRun();

// Turns the mode on or off for this process and the modules it loads.
void SetDeterministicRun(bool on);

// The UTC seconds to stamp into an output: `now`, or the fixed time in a deterministic run.
std::int64_t StampedUtcSeconds(std::int64_t now);

}  // namespace platform
