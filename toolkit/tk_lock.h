#pragma once

#include <mutex>

namespace TK {

// The toolkit's critical section: re-entrant for the owning thread, as the
// toolkit's reference counting and copy-on-write rely on taking a lock the
// caller may already hold.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work too.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Scope guard over anything with Lock()/Unlock() (toolkit objects) or a
// critical section.
template <class L>
class ScopedLock {
public:
    explicit ScopedLock(L& lockable) : lockable_(lockable) { lockable_.Lock(); }
    ~ScopedLock() { lockable_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    L& lockable_;
};

class CSGuard {
public:
    explicit CSGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CSGuard() { cs_.Leave(); }
    CSGuard(const CSGuard&) = delete;
    CSGuard& operator=(const CSGuard&) = delete;

private:
    CriticalSection& cs_;
};

// Process-wide locks. They are built on first use and live until the process
// ends, so objects released during static destruction can still take them.
CriticalSection& RefCountLock();    // the count of every C-family object
CriticalSection& StringLock();      // String_Impl content and its format buffers
CriticalSection& FilePathLock();    // FilePath_Impl content
CriticalSection& TimecodeLock();    // timecode content
CriticalSection& NarrowPoolLock();  // every handle operation on narrow pooled strings
CriticalSection& WidePoolLock();    // every handle operation on wide pooled strings

}  // namespace TK
