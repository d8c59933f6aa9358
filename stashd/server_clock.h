#pragma once
// Wall-clock time in whole seconds since 1970-01-01 UTC, injectable so that
// housekeeping can be driven by tests without waiting.

#include <cstdint>
#include <functional>
#include <string>

namespace KRVD {

using SecondsClock = std::function<std::int64_t()>;

SecondsClock SystemClock();

// "2025-Jul-28 14:03:07" (UTC).
std::string FormatUtc(std::int64_t seconds);

}  // namespace KRVD
