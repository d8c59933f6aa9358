#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "toolkit/tk_lock.h"

namespace TK {

// C family: the count of every object changes under the one process-wide
// reference-count lock; the last Release deletes the object (outside the lock).
class CRefCountObj {
public:
    CRefCountObj() = default;
    // A copy is a new object: it starts with no references.
    CRefCountObj(const CRefCountObj&) {}
    CRefCountObj& operator=(const CRefCountObj&) { return *this; }
    virtual ~CRefCountObj() = default;

    virtual int32_t AddRef();
    virtual int32_t Release();

    int32_t GetRefCount() const { return count_.load(std::memory_order_acquire); }

protected:
    // One reference less under the reference-count lock, without deleting;
    // for classes whose last release does something else (returns to a pool).
    int32_t DecrementCount();

private:
    std::atomic<int32_t> count_{0};
};

class CObj : public CRefCountObj {
public:
    virtual void Lock() {}
    virtual void Unlock() {}
};

// Content guarded by a lock that every object of its kind shares.
class CObjSharedLock : public CObj {
public:
    explicit CObjSharedLock(CriticalSection* lock) : lock_(lock) {}
    CObjSharedLock(const CObjSharedLock& other) : CObj(other), lock_(other.lock_) {}
    CObjSharedLock& operator=(const CObjSharedLock&) { return *this; }

    void Lock() override { lock_->Enter(); }
    void Unlock() override { lock_->Leave(); }
    CriticalSection* SharedLock() const { return lock_; }

private:
    CriticalSection* lock_;
};

// Content guarded by a critical section of the object's own.
class CObjLocalLock : public CObj {
public:
    CObjLocalLock() = default;
    CObjLocalLock(const CObjLocalLock& other) : CObj(other) {}
    CObjLocalLock& operator=(const CObjLocalLock&) { return *this; }

    void Lock() override { section_.Enter(); }
    void Unlock() override { section_.Leave(); }

private:
    CriticalSection section_;
};

// T family: the count changes between the object's own Lock and Unlock, and
// the object leaves through DeleteThis, which pooled classes override.
class TRefCountObj {
public:
    TRefCountObj() = default;
    TRefCountObj(const TRefCountObj&) {}
    TRefCountObj& operator=(const TRefCountObj&) { return *this; }
    virtual ~TRefCountObj() = default;

    virtual void Lock() {}
    virtual void Unlock() {}
    virtual void DeleteThis() { delete this; }
    virtual int32_t AddRef();
    virtual int32_t Release();

    int32_t GetRefCount() const { return count_.load(std::memory_order_acquire); }

private:
    // Changed only under Lock(); atomic so that readers outside it see a
    // whole value.
    std::atomic<int32_t> count_{0};
};

class TObjLocalLock : public TRefCountObj {
public:
    TObjLocalLock() = default;
    TObjLocalLock(const TObjLocalLock& other) : TRefCountObj(other) {}
    TObjLocalLock& operator=(const TObjLocalLock&) { return *this; }

    void Lock() override { section_.Enter(); }
    void Unlock() override { section_.Leave(); }

private:
    CriticalSection section_;
};

// Interlocked count. Release does not delete: the holder calls DeleteThis
// when it returns 0 (pooled classes give their block back there).
class TAtomicRefCountObj {
public:
    TAtomicRefCountObj() = default;
    TAtomicRefCountObj(const TAtomicRefCountObj&) {}
    TAtomicRefCountObj& operator=(const TAtomicRefCountObj&) { return *this; }
    virtual ~TAtomicRefCountObj() = default;

    virtual void DeleteThis() { delete this; }
    virtual int32_t AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual int32_t Release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    int32_t GetRefCount() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> count_{0};
};

// Drops one reference of an object of any family; atomic-family objects are
// deleted here when the count reaches 0, the others delete themselves.
template <class T>
inline void ReleaseObject(T* object) {
    if (object == nullptr) return;
    if constexpr (std::is_base_of_v<TAtomicRefCountObj, T>) {
        if (object->Release() == 0) object->DeleteThis();
    } else {
        object->Release();
    }
}

// Holder of one reference on an object of any family (a null pointer is
// allowed). Copying adds a reference, destruction releases it.
template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Takes a new reference on the object.
    explicit Ptr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    Ptr(const Ptr& other) : Ptr(other.object_) {}
    Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(const Ptr<U>& other) : Ptr(static_cast<T*>(other.Get())) {}
    ~Ptr() { Destroy(); }

    Ptr& operator=(const Ptr& other) {
        Reset(other.object_);
        return *this;
    }
    Ptr& operator=(Ptr&& other) noexcept {
        if (this != &other) {
            Destroy();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    // Wraps an object whose reference the caller already holds.
    static Ptr Adopt(T* object) {
        Ptr p;
        p.object_ = object;
        return p;
    }

    // Releases the held object and forgets it.
    void Destroy() { ReleaseObject(std::exchange(object_, nullptr)); }

    // Holds another object (one new reference), releasing the old one after.
    void Reset(T* object) {
        if (object == object_) return;
        if (object) object->AddRef();
        T* old = std::exchange(object_, object);
        ReleaseObject(old);
    }

    // Hands the reference to the caller.
    T* Detach() { return std::exchange(object_, nullptr); }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const Ptr& other) const { return object_ == other.object_; }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }

private:
    T* object_ = nullptr;
};

// The holder of a pooled object; its Release goes through the object's own
// DeleteThis, which gives the block back.
template <class T>
using AllocPtr = Ptr<T>;

// Copy-on-write detach of a C-family object with a shared lock: under the
// object's lock, an object referenced twice or more is copied (the copy
// starts with count 0); the handle then holds the copy.
template <class T>
void MakeUniqueShared(Ptr<T>& handle) {
    T* object = handle.Get();
    if (object == nullptr) return;
    T* copy = nullptr;
    object->Lock();
    try {
        if (object->GetRefCount() >= 2) copy = new T(*object);
    } catch (...) {
        object->Unlock();
        throw;
    }
    object->Unlock();
    if (copy) handle.Reset(copy);
}

}  // namespace TK
