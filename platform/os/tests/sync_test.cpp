/*
 * Tests the recursive lock, the pulse monitor and the thread wrapper with real threads, using
 * atomics, joins and short sleeps to order them. Ownership is probed from a second thread, because
 * the owner of a recursive lock can always enter it again.
 */
#include "platform/os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/thread.h"

namespace {

// Joining before the return makes the plain bool safe to read, and leaving after a successful try
// puts the lock back as it was found.
bool OtherThreadGets(platform::RecursiveSection& s) {
    bool got = false;
    std::thread([&] {
        got = s.TryEnter();
        if (got) s.Leave();
    }).join();
    return got;
}

TEST(RecursiveSection, LivesBetweenInitialiseAndDelete) {
    static platform::RecursiveSection s;  // constant-initialised
    EXPECT_FALSE(s.IsInitialised());
    EXPECT_FALSE(s.TryEnter());
    s.Enter();  // nothing to enter yet
    s.Leave();
    s.Initialise();
    EXPECT_TRUE(s.IsInitialised());
    s.Enter();
    // Entered twice, so after one Leave the other thread must still be refused; only the second
    // frees it.
    s.Enter();
    EXPECT_FALSE(OtherThreadGets(s));
    s.Leave();
    EXPECT_FALSE(OtherThreadGets(s));
    s.Leave();
    EXPECT_TRUE(OtherThreadGets(s));
    s.Delete();
    EXPECT_FALSE(s.IsInitialised());
}

TEST(PulseMonitor, WaitStepReturnsWithTheMutexHeld) {
    platform::PulseMonitor m(std::chrono::milliseconds(10));
    m.Lock();
    m.WaitStep();  // no pulse: the step ends on its own
    std::atomic<bool> otherLocked{false};
    std::thread other([&] {
        m.Lock();
        otherLocked = true;
        m.Unlock();
    });
    // Gives the other thread time to take the mutex, which it could do only if WaitStep had
    // returned without it.
    platform::SleepMilliseconds(20);
    EXPECT_FALSE(otherLocked);
    m.Unlock();
    other.join();
    EXPECT_TRUE(otherLocked);
}

TEST(PulseMonitor, PulseWakesAWaiterThatRetestsItsValue) {
    // Either thread may get the monitor first: the wait depends on value, which is written and
    // read under the monitor, and not on catching the pulse.
    platform::PulseMonitor m(std::chrono::milliseconds(1000));
    int value = 0;
    std::thread setter([&] {
        platform::SleepMilliseconds(10);
        platform::MonitorHold hold(m);
        value = 1;
        m.Pulse();
    });
    {
        platform::MonitorHold hold(m);
        m.WaitUntil([&] { return value == 1; });
        EXPECT_EQ(value, 1);
    }
    setter.join();
}

TEST(Thread, BeginJoinAndIds) {
    platform::Thread t;
    EXPECT_FALSE(t.Join());
    EXPECT_EQ(t.Id(), 0u);
    std::atomic<bool> release{false};
    auto entry = [](void* a) {
        auto* r = static_cast<std::atomic<bool>*>(a);
        while (!*r) platform::SleepMilliseconds(1);
    };
    ASSERT_TRUE(t.Begin(entry, &release));
    EXPECT_TRUE(t.IsHeld());
    EXPECT_NE(t.Id(), 0u);
    EXPECT_FALSE(t.Begin(entry, &release));
    // Must come before Join, as the entry loops until it is set.
    release = true;
    EXPECT_TRUE(t.Join());
    EXPECT_FALSE(t.IsHeld());
    EXPECT_FALSE(t.Begin(nullptr, nullptr));
}

TEST(Thread, JoiningItselfFails) {
    platform::Thread t;
    std::atomic<bool> result{true};
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    struct Ctx {
        platform::Thread* t;
        std::atomic<bool>* result;
        std::atomic<bool>* started;
        std::atomic<bool>* done;
    } ctx{&t, &result, &started, &done};
    ASSERT_TRUE(t.Begin(
        [](void* a) {
            auto* c = static_cast<Ctx*>(a);
            while (!*c->started) platform::SleepMilliseconds(1);
            *c->result = c->t->Join();
            *c->done = true;
        },
        &ctx));
    // Holds the thread back until Begin has returned, so it joins a fully set-up object. Waiting
    // for done then keeps the outer Join from overlapping the inner one.
    started = true;
    while (!done) platform::SleepMilliseconds(1);
    EXPECT_FALSE(result);
    // The refused self-join must leave the thread joinable from outside.
    EXPECT_TRUE(t.Join());
}

}  // namespace
