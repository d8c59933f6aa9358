/*
 * Checks the life cycle of THREADBASE: Start runs the body, Stop waits for it and passes on its
 * result, and destruction waits as well. One test body returns at once; the other stays inside Run
 * until the test raises a flag, which makes the running state observable. These flags belong to
 * the test and not to the worker, so they can still be read once the worker is gone.
 */
#include "framework/core/threadbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/thread.h"

namespace {

using QXLibrary::THREADBASE;

class Returner : public THREADBASE {
public:
    std::int32_t Run(void* argument) override {
        ++runs;
        seen = argument;
        return 7;
    }
    std::atomic<int> runs{0};
    // Needs no atomic, because the test reads it only after Stop has waited for the body.
    void* seen = nullptr;
};

// A body that runs until told to return.
class Holder : public THREADBASE {
public:
    Holder(std::atomic<bool>* release, std::atomic<bool>* entered, std::atomic<bool>* returned)
        : release_(release), entered_(entered), returned_(returned) {}
    std::int32_t Run(void*) override {
        // Take what the body needs before announcing itself: the owner may
        // start destroying the object once it has entered.
        std::atomic<bool>* release = release_;
        std::atomic<bool>* returned = returned_;
        *entered_ = true;
        while (!*release) platform::SleepMilliseconds(1);
        *returned = true;
        return 1;
    }

private:
    std::atomic<bool>* release_;
    std::atomic<bool>* entered_;
    std::atomic<bool>* returned_;
};

void WaitUntil(const std::atomic<bool>& flag) {
    while (!flag) platform::SleepMilliseconds(1);
}

TEST(ThreadBase, StartRunStopAndStartAgain) {
    Returner worker;
    EXPECT_TRUE(worker.IsIdle());
    int argument = 0;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(worker.Start(&argument));
        std::int32_t result = 0;
        EXPECT_TRUE(worker.Stop(&result));
        EXPECT_EQ(result, 7);
        EXPECT_TRUE(worker.IsIdle());
        EXPECT_EQ(worker.runs, round);
        EXPECT_EQ(worker.seen, &argument);
    }
}

TEST(ThreadBase, StartAndStopResultsByState) {
    std::atomic<bool> release{false}, entered{false}, returned{false};
    Holder worker(&release, &entered, &returned);
    EXPECT_FALSE(worker.Stop());  // idle: nothing started
    ASSERT_TRUE(worker.Start(nullptr));
    WaitUntil(entered);
    EXPECT_EQ(worker.State(), 1);
    EXPECT_FALSE(worker.Start(nullptr));  // running
    release = true;
    // The flag is raised inside Run, shortly before the body has returned, so the loop below also
    // waits for state 2.
    WaitUntil(returned);
    while (worker.State() != 2) platform::SleepMilliseconds(1);
    EXPECT_FALSE(worker.Start(nullptr));  // body returned, not yet stopped
    std::int32_t result = 0;
    EXPECT_TRUE(worker.Stop(&result));
    EXPECT_EQ(result, 1);
    // The first Stop made the worker idle again, so there is nothing left to stop.
    EXPECT_FALSE(worker.Stop());
}

TEST(ThreadBase, StopWaitsForTheBodyToReturn) {
    std::atomic<bool> release{false}, entered{false}, returned{false};
    Holder worker(&release, &entered, &returned);
    ASSERT_TRUE(worker.Start(nullptr));
    WaitUntil(entered);
    // Another thread has to release the body, because this one is blocked in Stop. The 30 ms give
    // Stop time to start waiting.
    std::thread releaser([&] {
        platform::SleepMilliseconds(30);
        release = true;
    });
    EXPECT_TRUE(worker.Stop());
    EXPECT_TRUE(returned);
    releaser.join();
}

TEST(ThreadBase, DestroyingARunningWorkerWaitsForItsBody) {
    std::atomic<bool> release{false}, entered{false}, returned{false};
    auto* worker = new Holder(&release, &entered, &returned);
    ASSERT_TRUE(worker->Start(nullptr));
    WaitUntil(entered);
    std::thread releaser([&] {
        platform::SleepMilliseconds(30);
        release = true;
    });
    // The Holder part is already destroyed when the base class destructor runs, so from then on
    // the body may use only the pointers it copied into locals.
    delete worker;
    EXPECT_TRUE(returned);
    releaser.join();
}

}  // namespace
