/*
 * Counts references under the object's own critical section and destroys the object outside it.
 */
#include "framework/core/usecount.h"

namespace QXLibrary {

std::int32_t USECOUNT::AddRef() {
    CriticalSectionGuard guard(section_);
    return ++count_;
}

std::int32_t USECOUNT::Release() {
    std::int32_t value;
    {
        // The inner block unlocks before delete destroys section_.
        CriticalSectionGuard guard(section_);
        value = --count_;
    }
    if (value != 0) return value;
    OnLastRelease();
    delete this;
    return 0;
}

}  // namespace QXLibrary
