/*
 * Remembers the first negative code until TakeError or ClearError empties the latch, with the
 * section held throughout each operation.
 */
#include "contract/last_error.h"

namespace ZEL {

void LASTERROR::SetError(std::int32_t code) {
    QXLibrary::CriticalSectionGuard hold(section_);
    // After -5, a later -7 is dropped, so the first cause survives.
    if (latched_ || code >= 0) return;
    code_ = code;
    latched_ = true;
}

std::int32_t LASTERROR::TakeError() {
    QXLibrary::CriticalSectionGuard hold(section_);
    std::int32_t code = latched_ ? code_ : 0;
    code_ = 0;
    latched_ = false;
    return code;
}

void LASTERROR::ClearError() {
    QXLibrary::CriticalSectionGuard hold(section_);
    code_ = 0;
    latched_ = false;
}

}  // namespace ZEL
