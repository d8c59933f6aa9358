#include "toolkit/tk_lock.h"

#include <new>

namespace TK {

namespace {

// A lock that is constructed on first use and never destroyed: releases that
// happen while other statics are torn down must still find it.
template <int Tag>
CriticalSection& Immortal() {
    alignas(CriticalSection) static unsigned char storage[sizeof(CriticalSection)];
    static CriticalSection* lock = new (storage) CriticalSection();
    return *lock;
}

}  // namespace

CriticalSection& RefCountLock() {
    return Immortal<0>();
}
CriticalSection& StringLock() {
    return Immortal<1>();
}
CriticalSection& FilePathLock() {
    return Immortal<2>();
}
CriticalSection& TimecodeLock() {
    return Immortal<3>();
}
CriticalSection& NarrowPoolLock() {
    return Immortal<4>();
}
CriticalSection& WidePoolLock() {
    return Immortal<5>();
}

}  // namespace TK
