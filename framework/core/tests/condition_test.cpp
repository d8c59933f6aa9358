/*
 * Drives CONDITION as a plain value, a flag, a counter and a queue of nodes. The blocking tests
 * start a second thread that sleeps, records its progress in an atomic and then changes the
 * condition, so a waiter that returned too early would find the atomic not yet updated. The
 * threads capture locals by reference and are joined before those locals go away. A wait without a
 * limit that is never released hangs the test instead of failing it.
 */
#include "framework/core/condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/thread.h"

namespace {

using QXLibrary::CONDITION;
using QXLibrary::QUEUENODE;

// Queue nodes are passed by address and come back as QUEUENODE pointers, so an Item must outlive
// its time in the queue, and the tests cast back to reach value.
struct Item : QUEUENODE {
    explicit Item(int v) : value(v) {}
    int value;
};

TEST(Condition, WaitThenSetOnTheExpectedValueStoresAtOnce) {
    CONDITION c(2);
    // The value is already 2, so no second thread is needed; WaitFor(3) below returns at once for
    // the same reason.
    c.WaitThenSet(2, 3);
    EXPECT_TRUE(c.Equals(3));
    c.WaitFor(3);
    c.Clear();
    EXPECT_TRUE(c.IsClear());
}

TEST(Condition, WaitThenSetWaitsForAnotherThread) {
    CONDITION c(0);
    std::atomic<bool> stored{false};
    std::thread other([&] {
        platform::SleepMilliseconds(20);
        // The marker must be written before Set; the other way round, the released waiter could
        // read it while still false.
        stored = true;
        c.Set(2);
    });
    c.WaitThenSet(2, 5);
    EXPECT_TRUE(stored);
    EXPECT_EQ(c.Value(), 5);
    other.join();
}

TEST(Condition, WaitAndClearConsumesTheMark) {
    CONDITION flag(CONDITION::Form::Flag);
    flag.Set(1);
    flag.WaitAndClear();
    EXPECT_TRUE(flag.IsClear());
    std::atomic<bool> setAgain{false};
    std::thread other([&] {
        platform::SleepMilliseconds(20);
        setAgain = true;
        flag.Set(1);
    });
    // This second call has to block, which proves that the first one used up the mark.
    flag.WaitAndClear();
    EXPECT_TRUE(setAgain);
    EXPECT_TRUE(flag.IsClear());
    other.join();
}

// Only the low byte is kept: 0x101 becomes 1, and 0x100 becomes 0 and so reads as clear.
TEST(Condition, FlagKeepsOneByte) {
    CONDITION flag(CONDITION::Form::Flag);
    flag.Set(0x101);
    EXPECT_EQ(flag.Value(), 1);
    flag.Set(0x100);
    EXPECT_TRUE(flag.IsClear());
}

TEST(Condition, WaitWhile) {
    CONDITION c(0);
    c.WaitWhile(2);  // differs already: returns at once
    c.Set(2);
    std::atomic<bool> changed{false};
    std::thread other([&] {
        platform::SleepMilliseconds(20);
        changed = true;
        c.Set(4);
    });
    // Any value other than 2 ends this wait; here it is 4.
    c.WaitWhile(2);
    EXPECT_TRUE(changed);
    EXPECT_EQ(c.Value(), 4);
    other.join();
}

TEST(Condition, CounterMarks) {
    CONDITION counter(CONDITION::Form::Counter);
    counter.ResetMarks();
    struct Step {
        bool add;
        std::int32_t result;
    } steps[] = {{true, 1}, {true, 2}, {false, 1}, {false, 0}};
    for (const auto& s : steps) EXPECT_EQ(s.add ? counter.Add(1) : counter.Decrement(), s.result);
    EXPECT_EQ(counter.HighMark(), 2);
    EXPECT_EQ(counter.LowMark(), 0);
    counter.WaitUntilZero();
    // After a reset the first change sets both marks.
    counter.Add(3);
    // ResetMarks zeroes the value along with the marks, so the 3 is gone and the next Decrement
    // goes to -1; the counter does not stop at 0.
    counter.ResetMarks();
    EXPECT_EQ(counter.Value(), 0);
    EXPECT_EQ(counter.Decrement(), -1);
    EXPECT_EQ(counter.LowMark(), -1);
    EXPECT_EQ(counter.HighMark(), 0);
}

TEST(Condition, CounterWaitUntilZeroWaitsForTheLastRelease) {
    CONDITION counter(CONDITION::Form::Counter);
    counter.Add(2);
    std::atomic<int> released{0};
    std::thread other([&] {
        for (int i = 0; i < 2; ++i) {
            platform::SleepMilliseconds(10);
            // Counted before the Decrement, so the waiter must see 2 when the counter reaches 0; a
            // wake after the first release would see 1.
            ++released;
            counter.Decrement();
        }
    });
    counter.WaitUntilZero();
    EXPECT_EQ(released, 2);
    other.join();
}

TEST(Condition, CounterWaitUntilZeroWithinGivesUpOrSeesTheRelease) {
    CONDITION counter(CONDITION::Form::Counter);
    // A limit of 0 still succeeds when the counter is already 0.
    EXPECT_TRUE(counter.WaitUntilZeroWithin(std::chrono::milliseconds(0)));
    counter.Add(1);
    EXPECT_FALSE(counter.WaitUntilZeroWithin(std::chrono::milliseconds(120)));
    std::thread other([&] {
        platform::SleepMilliseconds(10);
        counter.Decrement();
    });
    // The long limit only guards against a hang; the release comes after about 10 ms.
    EXPECT_TRUE(counter.WaitUntilZeroWithin(std::chrono::seconds(30)));
    EXPECT_EQ(counter.Value(), 0);
    other.join();
}

TEST(ConditionQueue, FifoPushPop) {
    CONDITION q(CONDITION::Form::Queue);
    EXPECT_EQ(q.Pop(), nullptr);
    // Pushing null adds nothing, so the queue still reads as empty.
    q.Push(nullptr);
    EXPECT_EQ(q.Pop(), nullptr);
    Item a(1), b(2), c(3);
    q.Push(&a);
    q.Push(&b);
    EXPECT_EQ(static_cast<Item*>(q.Pop())->value, 1);
    q.Push(&c);
    EXPECT_EQ(static_cast<Item*>(q.Pop())->value, 2);
    EXPECT_EQ(static_cast<Item*>(q.PopWait())->value, 3);
    EXPECT_EQ(q.Pop(), nullptr);
    q.Push(&a);  // the tail is back at the head after emptying
    EXPECT_EQ(q.Pop(), &a);
}

// Waiting is counted in whole 50 ms steps until the limit is reached or passed: 120 takes three
// steps and reports 150, and 1 takes one step and reports 50.
TEST(ConditionQueue, PopWaitGivesUpAfterCountedSteps) {
    // (limit, waited steps of 50 ms)
    struct Case {
        std::uint64_t limit;
        std::uint64_t waited;
    } cases[] = {{200, 200}, {50, 50}, {120, 150}, {1, 50}};
    for (const auto& c : cases) {
        CONDITION q(CONDITION::Form::Queue);
        q.SetWaitLimit(c.limit);
        EXPECT_EQ(q.PopWait(), nullptr);
        EXPECT_TRUE(q.IsTimedOut()) << c.limit;
        EXPECT_EQ(q.WaitedMilliseconds(), c.waited) << c.limit;
        q.ResetTimeout();
        EXPECT_FALSE(q.IsTimedOut());
        EXPECT_EQ(q.WaitedMilliseconds(), 0u);
    }
}

// A pulse can wake the waiter before its 50 ms are over, yet the step is booked in full. Four
// steps therefore use up the limit of 200, however little real time has passed.
TEST(ConditionQueue, PulsesEndStepsEarlyButEachStepCountsFully) {
    CONDITION q(CONDITION::Form::Queue);
    q.SetWaitLimit(200);
    std::atomic<bool> done{false};
    std::thread pulser([&] {
        while (!done) {
            q.Lock();
            q.Pulse();
            q.Unlock();
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(q.PopWait(), nullptr);
    // Must come before the join, as the pulser loops until it sees this.
    done = true;
    pulser.join();
    EXPECT_EQ(q.WaitedMilliseconds(), 200u);
    EXPECT_TRUE(q.IsTimedOut());
}

TEST(ConditionQueue, StoppedQueueReturnsAtOnceWithoutTimeout) {
    CONDITION q(CONDITION::Form::Queue);
    q.SetWaitLimit(200);
    EXPECT_TRUE(q.IsRunning());
    q.StopWaiting();
    EXPECT_FALSE(q.IsRunning());
    EXPECT_EQ(q.PopWait(), nullptr);
    EXPECT_FALSE(q.IsTimedOut());
    EXPECT_EQ(q.WaitedMilliseconds(), 0u);
    // A stopped queue still hands out what it holds.
    Item a(1);
    q.Push(&a);
    EXPECT_EQ(q.PopWait(), &a);
    q.ResetFlags();
    EXPECT_TRUE(q.IsRunning());
}

TEST(ConditionQueue, StopWakesAWaiterWithoutLimit) {
    CONDITION q(CONDITION::Form::Queue);
    std::thread stopper([&] {
        platform::SleepMilliseconds(20);
        q.StopWaiting();
    });
    // No limit is set, so only the stop can end this wait; a null result without the timeout mark
    // tells the two cases apart.
    EXPECT_EQ(q.PopWait(), nullptr);
    EXPECT_FALSE(q.IsTimedOut());
    stopper.join();
}

TEST(ConditionQueue, NodePushedDuringTheWaitIsReturned) {
    CONDITION q(CONDITION::Form::Queue);
    Item a(42);
    std::thread pusher([&] {
        platform::SleepMilliseconds(30);
        q.Push(&a);
    });
    QUEUENODE* node = q.PopWait();
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable would end the whole process.
    pusher.join();
    ASSERT_EQ(node, &a);
    EXPECT_FALSE(q.IsTimedOut());
}

}  // namespace
