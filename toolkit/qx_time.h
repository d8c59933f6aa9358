#pragma once

#include <cstdint>
#include <ctime>

namespace QXLibrary {

// Sleeps that long; 0 returns at once.
void SleepMs(uint32_t milliseconds);
// Local broken-down time to calendar seconds, daylight saving left to the
// C library.
int64_t MakeTime(std::tm localTime);

}  // namespace QXLibrary
