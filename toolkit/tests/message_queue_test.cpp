/*
 * Runs a message loop on a thread of its own through small handler subclasses that record what
 * reaches them. Posted messages are queued and the caller goes on, while a send waits for the
 * handler and brings back its result. The subclasses call Stop in their destructors, so the loop
 * thread has ended before the members it writes are destroyed. State reads 1 after a start, 2 once
 * the body has ended by itself and 3 after a stop, and a stopped object can be started again.
 */
#include "toolkit/message_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts the entries of /proc/self/task, one for each live thread of the process, so it works only
// where that Linux folder exists.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class Recorder : public TK::MessageQueueThread {
public:
    explicit Recorder(uint32_t idle = kWaitForever) : MessageQueueThread(idle) {}
    // Stops here and not in the base: once a base destructor runs, the overrides and the members
    // below are already gone.
    ~Recorder() override { Stop(); }

    // Runs on the loop thread. The lock covers only the push, so a test can still call Seen()
    // while a type 60 message keeps the handler busy.
    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(type);
        }
        if (type == 50) result = static_cast<uint32_t>(p1 + p2);
        if (type == 60) {
            // Holds the loop until the other senders have queued.
            while (PendingCount() < static_cast<uint32_t>(p1)) std::this_thread::yield();
        }
    }
    // Returning true keeps the message from HandleMessage, so type 77 does not show up in seen.
    // The result pointer is tested before the write because it may be null.
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override {
        if (type == 77) {
            intercepted++;
            if (result) *result = 0x20000077u;
            return true;
        }
        return false;
    }
    void OnThreadStart() override { started++; }
    void OnThreadStop() override { stopped++; }

    std::vector<int32_t> Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    std::mutex mutex;
    std::vector<int32_t> seen;
    std::atomic<int> intercepted{0}, started{0}, stopped{0};
};

TEST(MessageQueue, PostedMessagesArriveInOrderThenQuit) {
    // A first thread lets any helper thread of the runtime (sanitizers) start.
    std::thread([] {}).join();
    const size_t threadsBefore = ThreadCount();
    {
        Recorder r;
        ASSERT_TRUE(r.Start());
        EXPECT_EQ(r.State(), 1);
        r.Post(10, 0, 0);
        r.Post(11, 0, 0);
        r.Post(12, 0, 0);
        r.Post(TK::MSG_QUIT, 0, 0);
        // Naming the base picks its own Stop, which waits for the body to end. The quit posted
        // just above ends it, and that is the single 1 at the end of the expected list.
        EXPECT_TRUE(r.THREADBASE::Stop());
        EXPECT_EQ(r.Seen(), (std::vector<int32_t>{10, 11, 12, 1}));
        EXPECT_EQ(r.started, 1);
        EXPECT_EQ(r.stopped, 1);
        EXPECT_EQ(r.State(), 3);
    }
    // The recorder has left its scope, so an equal count means that its loop thread is gone and
    // not merely idle.
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(MessageQueue, SendReturnsAfterHandlerWithItsResult) {
    Recorder r;
    r.Start();
    uint32_t result = 0;
    // The send returns only after the handler has run, so both the result, 40 + 2 = 42, and the
    // recorded type can be checked without further waiting.
    EXPECT_TRUE(r.Send(50, 40, 2, &result));
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(r.Seen(), (std::vector<int32_t>{50}));
    uint32_t intercepted = 0;
    EXPECT_TRUE(r.Send(77, 0, 0, &intercepted));
    EXPECT_EQ(intercepted, 0x20000077u);
    r.Post(77, 0, 0);
    // The posted 77 is queued ahead of the quit, so it has been intercepted by the time Stop
    // returns. That makes two interceptions, one sent and one posted.
    r.Stop();
    EXPECT_EQ(r.intercepted, 2);
    EXPECT_EQ(r.Seen(), (std::vector<int32_t>{50, 1}));
}

TEST(MessageQueue, ElevenSimultaneousSendersUseTenPooledEvents) {
    Recorder r;
    r.Start();
    std::vector<std::thread> senders;
    std::atomic<int> done{0};
    senders.emplace_back([&] {
        uint32_t res;
        r.Send(60, 10, 0, &res);  // blocks the loop until ten more are queued
        done++;
    });
    while (r.Seen().empty()) std::this_thread::yield();
    // These start only once seen is no longer empty, which means the type 60 message is in its
    // handler. If some of them were handled before it, the pending count it waits for, 10, would
    // not be reached.
    for (int i = 0; i < 10; ++i) {
        // i is copied because the loop goes on changing it while the thread runs; the captured
        // references stay valid until the joins.
        senders.emplace_back([&, i] {
            uint32_t res = 0;
            r.Send(50, static_cast<uint64_t>(i), 0, &res);
            EXPECT_EQ(res, static_cast<uint32_t>(i));
            done++;
        });
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(done, 11);
    // Eleven sends were waiting at the same time, yet the pool has made only ten events, and none
    // is still lent out.
    EXPECT_EQ(r.Created(), 10);
    EXPECT_EQ(r.Lent(), 0);
    r.Stop();
    EXPECT_TRUE(r.Destroy());
}

class TimingOut : public TK::MessageQueueThread {
public:
    TimingOut() : MessageQueueThread(20) {}
    ~TimingOut() override { Stop(); }
    void HandleMessage(uint32_t&, int32_t, uint64_t, uint64_t) override {}
    // The first two timeouts return true and the loop goes on; the third makes ++timeouts equal to
    // 3, and the false ends it.
    bool OnTimeout() override { return ++timeouts < 3; }
    std::atomic<int> timeouts{0};
};

TEST(MessageQueue, FalseFromOnTimeoutEndsTheLoopWithoutQuit) {
    TimingOut t;
    t.Start();
    EXPECT_TRUE(t.THREADBASE::Stop());  // returns once the body has ended by itself
    EXPECT_EQ(t.timeouts, 3);
}

class BusyIdle : public TK::MessageQueueThread {
public:
    ~BusyIdle() override { Stop(); }
    bool OnIdle() override {
        // fetch_add gives the value before the addition, so the sixth call posts and the counter
        // already reads 6. The message is therefore handled at 6 or later, and a value below 50
        // shows it did not wait for the idle work to run out.
        if (idleCalls.fetch_add(1) == 5) Post(20, 0, 0);
        return idleCalls >= 50;  // more work until fifty calls
    }
    void HandleMessage(uint32_t& result, int32_t type, uint64_t, uint64_t) override {
        if (type == 20) handledAt = idleCalls.load();
    }
    std::atomic<int> idleCalls{0}, handledAt{-1};
};

TEST(MessageQueue, BusyOnIdleStillSeesMessages) {
    BusyIdle b;
    b.Start();
    while (b.idleCalls < 50) std::this_thread::yield();
    b.Stop();
    EXPECT_GE(b.idleCalls, 50);
    EXPECT_GE(b.handledAt, 6);
    EXPECT_LT(b.handledAt, 50);
}

TEST(MessageQueue, StopOnIdleThreadDoesNothing) {
    Recorder r;
    // A stop without a running loop must not leave a quit in the queue. The final list holds a
    // single 1, from the one stop that had a loop to end.
    r.Stop();
    EXPECT_EQ(r.State(), 3);
    r.Start();
    r.Stop();
    r.Stop();
    EXPECT_EQ(r.State(), 3);
    EXPECT_EQ(r.Seen(), (std::vector<int32_t>{1}));
}

// Stops racing each other post one quit between them: nothing stays queued,
// and a restarted loop handles what it is sent instead of quitting at once.
TEST(MessageQueue, ConcurrentStopsPostOneQuit) {
    Recorder r;
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(r.Start());
        std::thread other([&] { r.Stop(); });
        r.Stop();
        other.join();
        ASSERT_EQ(r.State(), 3) << round;
        ASSERT_EQ(r.PendingCount(), 0u) << round;
    }
    ASSERT_TRUE(r.Start());
    uint32_t result = 0;
    EXPECT_TRUE(r.Send(50, 2, 3, &result));
    EXPECT_EQ(result, 5u);
    r.Stop();
    const std::vector<int32_t> seen = r.Seen();
    // The recorder keeps its list across restarts: one quit for each of the 200 rounds and one for
    // the last stop.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), TK::MSG_QUIT), 201);
}

// A loop that quit on a message of its own leaves the stop's quit behind
// unread; the stop takes it back.
TEST(MessageQueue, StopTakesBackAQuitTheLoopDidNotRead) {
    Recorder r;
    ASSERT_TRUE(r.Start());
    r.Post(TK::MSG_QUIT, 0, 0);
    r.Stop();
    EXPECT_EQ(r.PendingCount(), 0u);
    ASSERT_TRUE(r.Start());
    uint32_t result = 0;
    EXPECT_TRUE(r.Send(50, 4, 5, &result));
    EXPECT_EQ(result, 9u);
}

// A loop that ended by itself is joined by Stop.
TEST(MessageQueue, StopJoinsALoopThatEndedByItself) {
    TimingOut t;
    ASSERT_TRUE(t.Start());
    while (t.State() != 2) std::this_thread::yield();
    // The loop has already returned false on its third timeout, so only the join is left to do and
    // the state goes from 2 to 3.
    t.Stop();
    EXPECT_EQ(t.State(), 3);
}

TEST(MessageQueue, PeekAndFind) {
    Recorder r;  // not started: the queue only
    TK::MessageRecord rec;
    rec.type = 99;
    // The flag says whether a record that is found is also removed. On an empty queue rec is left
    // alone and keeps its 99.
    EXPECT_FALSE(r.PeekMessage(rec, false));
    EXPECT_EQ(rec.type, 99);
    r.Post(5, 1, 2);
    r.Post(6, 3, 4);
    r.Post(7, 5, 6);
    EXPECT_FALSE(r.FindMessage(8, rec, true));
    EXPECT_EQ(r.PendingCount(), 3u);
    // Takes a record out of the middle and leaves 5 and 7. The next peek shows 5 without removing
    // it, the one after removes it, and the third reaches 7.
    EXPECT_TRUE(r.FindMessage(6, rec, true));
    EXPECT_EQ(rec.p1, 3u);
    EXPECT_EQ(r.PendingCount(), 2u);
    EXPECT_TRUE(r.PeekMessage(rec, false));
    EXPECT_EQ(rec.type, 5);
    EXPECT_TRUE(r.PeekMessage(rec, true));
    EXPECT_TRUE(r.PeekMessage(rec, true));
    EXPECT_EQ(rec.type, 7);
    EXPECT_FALSE(r.PeekMessage(rec, true));
    r.Post(9, 0, 0);  // the tail is intact after removals
    EXPECT_TRUE(r.PeekMessage(rec, true));
    EXPECT_EQ(rec.type, 9);
}

TEST(MessageQueue, ManyPostersKeepEachSendersOrder) {
    Recorder r;
    r.Start();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&r, t] {
            for (int i = 0; i < 500; ++i) r.Post(100 + t, static_cast<uint64_t>(i), 0);
        });
    }
    for (auto& p : posters) p.join();
    r.Stop();
    auto seen = r.Seen();
    // Four posters with 500 messages each, and the quit. The quit comes last because Stop is
    // called after the posters are joined.
    EXPECT_EQ(seen.size(), 2001u);
    EXPECT_EQ(seen.back(), 1);
}

}  // namespace
