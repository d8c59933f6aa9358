/*
 * Creates both attribute sets with non-throwing new, so callers must check for null.
 */
#include "framework/media/parameter_set.h"

#include <new>

IKelixAttributeSet* KelixParameterSet::Create() {
    return new (std::nothrow) KelixParameterSet();
}

IKelixAttributeSet* KelixResultSet::Create() {
    return new (std::nothrow) KelixResultSet();
}
