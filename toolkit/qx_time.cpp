/*
 * Millisecond sleep and local-time conversion, passed on to the platform thread layer and the C
 * library's mktime.
 */
#include "toolkit/qx_time.h"

#include "platform/os/thread.h"

namespace QXLibrary {

void SleepMs(uint32_t milliseconds) {
    if (milliseconds == 0) return;
    platform::SleepMilliseconds(milliseconds);
}

int64_t MakeTime(std::tm localTime) {
    localTime.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&localTime));
}

}  // namespace QXLibrary
