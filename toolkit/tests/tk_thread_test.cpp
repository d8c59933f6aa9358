/*
 * Exercises the condition object and the thread base class, using a worker whose Run loops until
 * the test sets release. The test thus decides when the thread ends: it starts the worker, sets
 * release, then calls Stop or Join to collect the result of Run.
 */
#include "toolkit/tk_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/thread.h"

namespace {

class Worker : public TK::THREADBASE {
public:
    bool Start(void* argument) override {
        ++starts;
        return TK::THREADBASE::Start(argument);
    }
    std::int32_t Run(void* argument) override {
        seen = argument;
        while (!release) platform::SleepMilliseconds(1);
        return 11;
    }
    std::atomic<int> starts{0};
    std::atomic<bool> release{false};
    void* seen = nullptr;
};

TEST(TkCondition, StateFormWithLongSteps) {
    TK::CONDITION c(3);
    EXPECT_EQ(c.Step(), std::chrono::milliseconds(1000));
    // The state starts at 3, so the wait is met at once and leaves 0.
    c.WaitThenSet(3, 0);
    EXPECT_TRUE(c.Equals(0));
    std::thread other([&] { c.Set(1); });
    c.WaitForOne();
    other.join();
    c.WaitWhile(2);
    EXPECT_FALSE(c.IsClear());
}

TEST(TkThreadBase, HandshakeThroughTheVirtualStart) {
    Worker worker;
    EXPECT_FALSE(worker.Stop());
    TK::THREADBASE* base = &worker;
    int argument = 0;
    ASSERT_TRUE(base->Start(&argument));
    EXPECT_EQ(worker.starts, 1);
    // A second start is refused while Run is still looping, which is why release is set only
    // afterwards.
    EXPECT_FALSE(base->Start(&argument));
    worker.release = true;
    std::int32_t result = 0;
    EXPECT_TRUE(worker.Stop(&result));
    EXPECT_EQ(result, 11);
    EXPECT_EQ(worker.seen, &argument);
    EXPECT_TRUE(worker.IsIdle());
    // Reset before the restart, or the second Run would return without waiting.
    worker.release = false;
    ASSERT_TRUE(base->Start(nullptr));
    worker.release = true;
    EXPECT_TRUE(worker.Stop());
}

TEST(TkThreadBase, JoinFailsUnlessStartedAndHandsOutTheResult) {
    Worker worker;
    std::int32_t result = -1;
    EXPECT_FALSE(worker.Join(&result));
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(worker.Start(nullptr));
    worker.release = true;
    EXPECT_TRUE(worker.Join(&result));
    EXPECT_EQ(result, 11);
    EXPECT_TRUE(worker.IsIdle());
    // Joined once, the thread is gone: a second join finds nothing.
    EXPECT_FALSE(worker.Join());
}

}  // namespace
