/*
 * Counts references for both families by loading, changing and storing the count under a lock, and
 * disposes of the object when it reaches 0.
 */
#include "toolkit/refcount.h"

namespace TK {

int32_t CRefCountObj::AddRef() {
    CSGuard guard(RefCountLock());
    int32_t n = count_.load(std::memory_order_relaxed) + 1;
    count_.store(n, std::memory_order_release);
    return n;
}

int32_t CRefCountObj::DecrementCount() {
    CSGuard guard(RefCountLock());
    int32_t n = count_.load(std::memory_order_relaxed) - 1;
    count_.store(n, std::memory_order_release);
    return n;
}

int32_t CRefCountObj::Release() {
    const int32_t n = DecrementCount();
    if (n == 0) delete this;
    return n;
}

int32_t TRefCountObj::AddRef() {
    Lock();
    int32_t n = count_.load(std::memory_order_relaxed) + 1;
    count_.store(n, std::memory_order_release);
    Unlock();
    return n;
}

int32_t TRefCountObj::Release() {
    Lock();
    int32_t n = count_.load(std::memory_order_relaxed) - 1;
    count_.store(n, std::memory_order_release);
    Unlock();
    // Comes after Unlock because the lock may be a member of the object that DeleteThis destroys.
    if (n == 0) DeleteThis();
    return n;
}

}  // namespace TK
