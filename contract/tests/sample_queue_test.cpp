/*
 * Exercises a pair of queues that pass record pointers between threads. The records belong to the
 * tests and must outlive their time in a queue; the pair hands back the same addresses. Plain pops
 * answer null on an empty queue, whereas the waiting pops block until a record, a time limit, a
 * stop or an interrupt ends the wait. The state queries then tell those endings apart.
 */
#include "contract/sample_queue.h"

#include "contract/codec_enums.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using KELIX::TYPEDSAMPLE;

// Holds one reference for the test's duration.
struct Pair {
    TYPEDSAMPLEQUEUEPAIR* pair = TYPEDSAMPLEQUEUEPAIR::Create();
    Pair() { pair->AddRef(); }
    ~Pair() { pair->Release(); }
    TYPEDSAMPLEQUEUEPAIR* operator->() { return pair; }
};

TEST(SampleQueuePair, RecordsComeOutInOrder) {
    Pair p;
    TYPEDSAMPLE records[3];
    for (auto& r : records) r.Construct();
    // A null push leaves nothing that a pop could tell from an empty queue, and the records pushed
    // later still come out first to last.
    p->PushFirst(nullptr);
    EXPECT_EQ(p->PopFirst(), nullptr);
    for (auto& r : records) p->PushFirst(&r);
    for (auto& r : records) EXPECT_EQ(p->PopFirst(), &r);
    EXPECT_EQ(p->PopFirst(), nullptr);
    // Pushed against array order, so the result shows push order and not the records' addresses.
    p->PushSecond(&records[1]);
    p->PushSecond(&records[0]);
    EXPECT_EQ(p->PopSecond(), &records[1]);
    EXPECT_EQ(p->PopSecond(), &records[0]);
}

TEST(SampleQueuePair, WaitLimitTimesOut) {
    Pair p;
    p->SetWaitLimit(200);
    EXPECT_EQ(p->PopFirstWait(), nullptr);
    EXPECT_TRUE(p->IsTimedOut());
    // A timeout marks the pair but does not end its run.
    EXPECT_TRUE(p->IsRunning());
    EXPECT_FALSE(p->IsStopped());
    p->ClearTimeout();
    EXPECT_FALSE(p->IsTimedOut());
    // ClearTimeout removed only the mark; the limit still applies, so this wait runs out as well.
    EXPECT_EQ(p->PopSecondWait(), nullptr);
    EXPECT_TRUE(p->IsTimedOut());
    // Setting a limit also clears the timeout mark.
    p->SetWaitLimit(0);
    EXPECT_FALSE(p->IsTimedOut());
}

TEST(SampleQueuePair, StopReturnsQueuedRecordsThenNull) {
    Pair p;
    TYPEDSAMPLE a, b;
    p->PushFirst(&a);
    p->PushFirst(&b);
    p->Stop();
    EXPECT_TRUE(p->IsStopped());
    EXPECT_FALSE(p->IsRunning());
    EXPECT_EQ(p->PopFirst(), &a);
    EXPECT_EQ(p->PopFirstWait(), &b);
    // No wait limit is set, so only the stop can end this wait on the drained queue.
    EXPECT_EQ(p->PopFirstWait(), nullptr);
    EXPECT_FALSE(p->IsTimedOut());
}

TEST(SampleQueuePair, InterruptIsNotAStop) {
    Pair p;
    p->Interrupt();
    // An interrupt ends running without counting as a stop; Restart brings the pair back.
    EXPECT_FALSE(p->IsRunning());
    EXPECT_FALSE(p->IsStopped());
    EXPECT_EQ(p->PopSecondWait(), nullptr);
    p->Restart();
    EXPECT_TRUE(p->IsRunning());
}

TEST(SampleQueuePair, RestartAfterStopMakesPopsWaitAgainAndKeepsRecords) {
    Pair p;
    TYPEDSAMPLE a;
    p->PushSecond(&a);
    p->Stop();
    p->Restart();
    EXPECT_FALSE(p->IsStopped());
    EXPECT_TRUE(p->IsRunning());
    EXPECT_EQ(p->PopSecondWait(), &a);
    // The queue waits again: a producer thread's record arrives.
    TYPEDSAMPLE late;
    // The push may come before or after the pop begins to wait; the record arrives either way.
    std::thread producer([&] { p->PushSecond(&late); });
    EXPECT_EQ(p->PopSecondWait(), &late);
    producer.join();
}

TEST(SampleQueuePair, UnlimitedWaitEndsWithAStopFromAnotherThread) {
    Pair p;
    std::atomic<bool> returned{false};
    // A non-null start value that is never dereferenced, so the null checked below must have come
    // from the pop.
    TYPEDSAMPLE* got = reinterpret_cast<TYPEDSAMPLE*>(1);
    std::thread consumer([&] {
        got = p->PopSecondWait();
        returned = true;
    });
    // This may run before the consumer has begun to wait. The stop stays in force, so the pop
    // answers null in either order.
    p->Stop();
    // The join must come before got is read, because got is a plain pointer written by the other
    // thread.
    consumer.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(got, nullptr);
    EXPECT_FALSE(p->IsTimedOut());
}

// Empty records travel in the second queue and filled ones in the first. Eight records carry 500
// samples, so each sample depends on the consumer giving records back.
TEST(SampleQueuePair, ProducerAndConsumerCirculateRecords) {
    Pair p;
    constexpr int kRecords = 8;
    constexpr int kSamples = 500;
    std::vector<TYPEDSAMPLE> records(kRecords);
    for (auto& r : records) {
        r.Construct();
        p->PushSecond(&r);
    }
    // Turns a stuck exchange into a null pop instead of an endless wait.
    p->SetWaitLimit(10000);
    std::thread producer([&] {
        for (int i = 0; i < kSamples; ++i) {
            TYPEDSAMPLE* r = p->PopSecondWait();
            ASSERT_NE(r, nullptr);
            r->Set(CODEC::MEDIATYPE_AUDIO, 1, i * 10, i * 10 + 10, false);
            // The value wraps (300 becomes 44); the consumer narrows its own counter the same way,
            // so the two still match.
            const char byte = static_cast<char>(i);
            r->body.payload.Assign(&byte, 1);
            p->PushFirst(r);
        }
        // Stopping after the last push loses nothing: the consumer drains the queue first and then
        // gets the null that ends its loop.
        p->Stop();
    });
    int received = 0;
    while (TYPEDSAMPLE* r = p->PopFirstWait()) {
        EXPECT_EQ(r->type, CODEC::MEDIATYPE_AUDIO);
        EXPECT_EQ(r->body.start, received * 10);
        EXPECT_EQ(*r->body.payload.At(0), static_cast<char>(received));
        ++received;
        p->PushSecond(r);
    }
    producer.join();
    EXPECT_EQ(received, kSamples);
    EXPECT_TRUE(p->IsStopped());
    EXPECT_FALSE(p->IsTimedOut());
    int back = 0;
    while (p->PopSecond() != nullptr) ++back;
    EXPECT_EQ(back, kRecords);
}

TEST(SampleQueuePair, UntypedPairWorksAlike) {
    SAMPLEQUEUEPAIR* pair = SAMPLEQUEUEPAIR::Create();
    // Create leaves the count at 0. This makes it 1, which is why the Release at the end answers
    // 0.
    pair->AddRef();
    IKelixSampleQueuePair* queues = pair;
    KELIX::SAMPLE s;
    s.Construct();
    s.Set(2, 5, 6, false);
    queues->PushFirst(&s);
    KELIX::SAMPLE* got = queues->PopFirst();
    ASSERT_EQ(got, &s);
    EXPECT_EQ(got->index, 2u);
    EXPECT_EQ(pair->Release(), 0);
}

TEST(SampleRecord, SetUndefinesTheOptionalValuesAndMayKeepThePayload) {
    TYPEDSAMPLE r;
    r.Construct();
    r.body.valueA.Set(4);
    r.body.flag.Set(true);
    r.body.payload.Assign("abc", 3);
    // The last argument decides about the payload: true keeps the three bytes, false empties it.
    // The optional values become undefined either way.
    r.Set(1, 0, 10, 20, true);
    EXPECT_FALSE(r.body.valueA.IsDefined());
    EXPECT_FALSE(r.body.flag.IsDefined());
    EXPECT_EQ(r.body.payload.Count(), 3u);
    r.Set(1, 0, 10, 20, false);
    EXPECT_EQ(r.body.payload.Count(), 0u);
    r.Clear();
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.body.end, 0);
}

}  // namespace
