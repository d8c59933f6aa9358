#pragma once

#include "framework/core/usecounted_list.h"

namespace KELIX {

// The job engine's lists of counted objects (sinks, sources): one reference
// per entry, in the order added.
template <class T>
class ENTRYLIST : public QXLibrary::USECOUNTEDLIST<T> {};

}  // namespace KELIX
