/*
 * Checks reference counting, the growing list that holds counted objects, and the critical section
 * helpers. A small counted class reports its last release and its destruction to a tally outside
 * itself, which can still be read once the object is gone. The list tests use the same class to
 * see when elements are released and in which order. The critical section tests start a second
 * thread to ask whether a section is held, because the owning thread could always enter again.
 */
#include "framework/core/usecount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecounted_list.h"

namespace {

using QXLibrary::IUseCount;
using QXLibrary::USECOUNT;
using QXLibrary::USECOUNTEDLIST;

// Lives on the test's stack and must outlive the things that point to it, since their destructors
// write here.
struct Tally {
    int lastReleases = 0;
    int destroyed = 0;
    std::vector<int> order;
};

// The virtual base lets a class with several such interfaces have one IUseCount. The protected
// destructor stops callers from deleting through the interface, which leaves Release as their way
// to let go.
class IThing : public virtual IUseCount {
public:
    virtual int Id() const = 0;

protected:
    ~IThing() = default;
};

class IOther : public virtual IUseCount {
protected:
    ~IOther() = default;
};

// Two interfaces and USECOUNT meet in one object, so AddRef and Release through either interface
// must reach the same counter.
class Thing : public IThing, public IOther, public USECOUNT, public QXLibrary::QXLOGX {
public:
    Thing(Tally* tally, int id) : tally_(tally), id_(id) {}
    // Records the id as well as the number, so the list test can compare the order of destruction.
    ~Thing() override {
        ++tally_->destroyed;
        tally_->order.push_back(id_);
    }
    // Reads tally_, so it has to be called while the object still exists.
    void OnLastRelease() override { ++tally_->lastReleases; }
    int Id() const override { return id_; }

private:
    Tally* tally_;
    int id_;
};

// A new object starts at 0, not 1: whoever creates it must call AddRef before the first Release.
TEST(UseCount, FirstAddRefIsOneAndLastReleaseDeletes) {
    Tally tally;
    auto* thing = new Thing(&tally, 1);
    EXPECT_EQ(thing->AddRef(), 1);
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(tally.lastReleases, 1);
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(UseCount, OneCountThroughEveryInterface) {
    Tally tally;
    auto* thing = new Thing(&tally, 1);
    IThing* a = thing;
    IOther* b = thing;
    EXPECT_EQ(a->AddRef(), 1);
    EXPECT_EQ(b->AddRef(), 2);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(tally.destroyed, 0);
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
}

// The count runs 0, -1, 0, 1, 0. Deletion hangs on a Release that arrives at 0, so the first
// arrival there, through AddRef, leaves the object alive.
TEST(UseCount, ReleaseBelowZeroDeletesNothing) {
    Tally tally;
    auto* thing = new Thing(&tally, 1);
    EXPECT_EQ(thing->Release(), -1);
    EXPECT_EQ(tally.destroyed, 0);
    EXPECT_EQ(thing->AddRef(), 0);
    // The count passes 0 on AddRef, not Release: the object stays; bring it
    // to 1 and back to delete it.
    EXPECT_EQ(thing->AddRef(), 1);
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(UseCount, CountsFromManyThreads) {
    Tally tally;
    auto* thing = new Thing(&tally, 1);
    // This reference keeps the count at 1 or more while the threads run, so none of their Releases
    // can reach 0 and delete the object early.
    thing->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([thing] {
            for (int i = 0; i < 2000; ++i) {
                thing->AddRef();
                thing->Release();
            }
        });
    // The tally is not atomic, so it is read after the threads have ended.
    for (auto& t : threads) t.join();
    EXPECT_EQ(tally.destroyed, 0);
    EXPECT_EQ(thing->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
}

// Capacity grows in steps of 64: the 65th element takes it to 128 and the 129th to 192.
TEST(UseCountedList, GrowthKeepsOrderAt65And129) {
    Tally tally;
    auto* list = new USECOUNTEDLIST<Thing>();
    list->AddRef();
    struct Step {
        int count;
        std::size_t capacity;
    } steps[] = {{1, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 192}};
    int added = 0;
    for (const auto& step : steps) {
        while (added < step.count) ASSERT_TRUE(list->Append(new Thing(&tally, added++)));
        EXPECT_EQ(list->GetCapacity(), step.capacity) << step.count;
        EXPECT_EQ(list->GetCount(), static_cast<std::size_t>(step.count));
    }
    for (int i = 0; i < added; ++i) ASSERT_EQ(list->GetAt(i)->Id(), i);
    // An index equal to the count is past the end and gives null.
    EXPECT_EQ(list->GetAt(list->GetCount()), nullptr);
    EXPECT_EQ(tally.destroyed, 0);
    // Dropping the list's last reference releases every element in order.
    EXPECT_EQ(list->Release(), 0);
    EXPECT_EQ(tally.destroyed, added);
    for (int i = 0; i < added; ++i) ASSERT_EQ(tally.order[i], i);
}

TEST(UseCountedList, NullsAndSharedElements) {
    Tally tally;
    USECOUNTEDLIST<Thing> list;
    EXPECT_FALSE(list.Append(nullptr));
    auto* kept = new Thing(&tally, 1);
    // The test's own reference. Append adds a second one and Clear drops it, which leaves 1 and
    // keeps the object alive.
    kept->AddRef();
    EXPECT_FALSE(USECOUNTEDLIST<Thing>::Append(nullptr, kept));
    EXPECT_TRUE(USECOUNTEDLIST<Thing>::Append(&list, kept));
    EXPECT_EQ(list.GetCount(), 1u);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetCapacity(), 0u);
    EXPECT_EQ(tally.destroyed, 0);  // the caller still holds one reference
    EXPECT_EQ(kept->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(CriticalSections, GuardOnNullDoesNothingAndLeaveEarly) {
    QXLibrary::CriticalSectionGuard none(static_cast<QXLibrary::CRITICAL_SECTION*>(nullptr));
    none.Leave();

    QXLibrary::CriticalSection section;
    {
        QXLibrary::CriticalSectionGuard guard(section);
        QXLibrary::CriticalSectionGuard again(section);  // re-entrant on one thread
        bool otherGot = true;
        // TryEnter has to run on another thread; on this one it would succeed by re-entry and
        // prove nothing.
        std::thread([&] { otherGot = section.Get()->TryEnter(); }).join();
        EXPECT_FALSE(otherGot);
        // Two guards hold the section, so it takes both Leaves before another thread can enter.
        again.Leave();
        guard.Leave();
        std::thread([&] {
            otherGot = section.Get()->TryEnter();
            if (otherGot) section.Leave();
        }).join();
        EXPECT_TRUE(otherGot);
    }
}

TEST(CriticalSections, SharedSectionLivesFromFirstAcquireToLastRelease) {
    // Static, so the section must be uninitialised again at the end for a repeated run in one
    // process to pass the first check.
    static QXLibrary::SharedCriticalSection shared;
    EXPECT_FALSE(shared.IsInitialised());
    QXLibrary::CRITICAL_SECTION* a = shared.Acquire();
    EXPECT_TRUE(shared.IsInitialised());
    // Held across the later Acquires: a second initialisation would drop
    // the hold and let another thread in.
    a->Enter();
    QXLibrary::CRITICAL_SECTION* b = shared.Acquire();
    QXLibrary::CRITICAL_SECTION* c = shared.Acquire();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    bool otherGot = true;
    std::thread([&] { otherGot = c->TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    a->Leave();
    EXPECT_EQ(shared.Users(), 3);
    // Release gives null whether or not users remain. With three users, just the third call ends
    // the section.
    EXPECT_EQ(shared.Release(), nullptr);
    EXPECT_EQ(shared.Release(), nullptr);
    EXPECT_TRUE(shared.IsInitialised());
    EXPECT_EQ(shared.Release(), nullptr);
    EXPECT_FALSE(shared.IsInitialised());
    EXPECT_EQ(shared.Users(), 0);
}

TEST(LogMixIn, CarriesOnlyANullSink) {
    QXLibrary::QXLOGX log;
    EXPECT_EQ(log.LogSink(), nullptr);
}

}  // namespace
