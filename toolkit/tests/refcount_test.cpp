/*
 * Checks the life of reference-counted objects: a count starts at 0, the release that brings it
 * back to 0 calls DeleteThis, and Ptr does the counting for its holder. Types that record their
 * death write through a pointer into the test, because the object is gone when the result is read.
 */
#include "toolkit/refcount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Counted : TK::CRefCountObj {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

struct Shared : TK::CObjSharedLock {
    Shared() : TK::CObjSharedLock(&TK::StringLock()) {}
    int value = 0;
};

struct Survivor : TK::TRefCountObj {
    void DeleteThis() override { ++deleteCalls; }
    int deleteCalls = 0;
};

struct Local : TK::TObjLocalLock {};

struct Atomic : TK::TAtomicRefCountObj {
    explicit Atomic(int* deaths) : deaths(deaths) {}
    ~Atomic() override { ++*deaths; }
    int* deaths;
};

TEST(RefCount, NewObjectReleasedAfterOneAddRefDeletesItself) {
    int deaths = 0;
    auto* object = new Counted(&deaths);
    EXPECT_EQ(object->GetRefCount(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deaths, 1);
}

TEST(RefCount, MakeUniqueKeepsSoleObjectAndCopiesSharedOne) {
    TK::Ptr<Shared> a(new Shared);
    Shared* original = a.Get();
    TK::MakeUniqueShared(a);
    EXPECT_EQ(a.Get(), original);
    EXPECT_EQ(a->GetRefCount(), 1);

    TK::Ptr<Shared> b = a;
    EXPECT_EQ(original->GetRefCount(), 2);
    // The count is 2, so b moves to a copy of its own and drops its reference to the original.
    // Both counts end at 1 and a still points where it did.
    TK::MakeUniqueShared(b);
    EXPECT_NE(b.Get(), original);
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_EQ(original->GetRefCount(), 1);
}

TEST(RefCount, OverriddenDeleteThisSurvivesLastRelease) {
    // The object lives on the stack, so the last release must not delete it; the override only
    // counts the call.
    Survivor s;
    s.AddRef();
    EXPECT_EQ(s.Release(), 0);
    EXPECT_EQ(s.deleteCalls, 1);
    EXPECT_EQ(s.GetRefCount(), 0);
}

TEST(RefCount, AddRefWhileHoldingOwnLockSucceeds) {
    auto* object = new Local;
    object->Lock();
    // The calling thread already owns the lock. If AddRef enters the same lock, it has to be able
    // to do so again from its owner, or this call would never return.
    EXPECT_EQ(object->AddRef(), 1);
    object->Unlock();
    // The last release deletes the object together with its lock, so the unlock has to come first.
    object->Release();
}

TEST(RefCount, PtrReleasesAtomicFamilyThroughDeleteThis) {
    int deaths = 0;
    {
        TK::Ptr<Atomic> p(new Atomic(&deaths));
        TK::Ptr<Atomic> q = p;
        EXPECT_EQ(p->GetRefCount(), 2);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(RefCount, PtrOnNullDoesNothing) {
    TK::Ptr<Counted> p;
    p.Destroy();
    EXPECT_FALSE(p);
}

TEST(RefCount, CountsStayExactAcrossThreads) {
    int deaths = 0;
    auto* object = new Counted(&deaths);
    // This reference keeps the count at 1 or more during the run. Without it, a thread's Release
    // could bring the count to 0 and delete the object under the others.
    object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deaths, 1);
}

}  // namespace
