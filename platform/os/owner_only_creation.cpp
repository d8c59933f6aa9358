/*
 * Sets the process's umask to 077 in the constructor; the destructor restores the saved one.
 */
#include "platform/os/owner_only_creation.h"

#include <sys/stat.h>

namespace platform {

OwnerOnlyCreation::OwnerOnlyCreation() : previous_(static_cast<unsigned>(umask(077))) {}

OwnerOnlyCreation::~OwnerOnlyCreation() {
    umask(static_cast<mode_t>(previous_));
}

}  // namespace platform
