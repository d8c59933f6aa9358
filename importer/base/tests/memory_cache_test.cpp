// The in-memory sample cache: keys, eviction, recency, and loads from an
// attached disk cache.

#include "importer/base/memory_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "importer/base/file_cache.h"
#include "importer/base/tests/cache_test_support.h"
#include "toolkit/tests/test_support.h"
#include "toolkit/utf.h"

namespace {

using namespace cachetest;
namespace fs = std::filesystem;

// Runs a cache limited to 100 bytes, with a disk cache behind it where a test asks for one. The
// usual sample has 40 bytes: two fit, and a third would make 120, so it pushes one out.
class MemoryCache : public ::testing::Test {
protected:
    // The cache has to be enabled before use, since a disabled one answers reads and writes with
    // kNotEnabled.
    void SetUp() override {
        cache_ = MediaCache_Env(new MediaCache_Impl());
        cache_->SetLimit(100);
        cache_->SetEnabled(true);
    }
    // The link is made in both directions: the memory cache gets the disk cache, and the disk
    // cache gets the memory cache on opening. A test may pass its own pool to decide when a load
    // can get a buffer. A failed assertion here ends only this helper, not the calling test.
    void AttachDisk(uint64_t limit = 1 << 20,
                    TK::StreamBufferPool_Impl::Handle pool = GrowingPool()) {
        disk_ = TK::Ptr<FileCache_Impl>(new FileCache_Impl());
        cache_->AttachDiskCache(disk_);
        uint32_t r = 0;
        disk_->Open(r, TK::Utf8ToUtf16(dir_ / "m").c_str(), limit, pool, cache_.Get(), false);
        ASSERT_EQ(r, Code::kSuccess);
    }
    uint32_t Write(int64_t index, size_t size) {
        uint32_t r = 0;
        cache_->Write(r, MakeSample(index, size));
        return r;
    }
    // Without wait, a sample that is only on disk gives kLoadQueued and an empty handle; with
    // wait, the call blocks until the load ends or the entry is removed.
    uint32_t Read(int64_t index, SampleHandle& sample, bool wait) {
        uint32_t r = 0;
        cache_->Read(r, index, sample, wait);
        return r;
    }
    // Gives the indexes from least to most recently used. The lock is needed because the disk
    // cache's I/O thread can change the entries during the walk.
    std::vector<int64_t> Recency() {
        TK::ScopedLock<MediaCache_Impl> guard(*cache_);
        return RecencyIndexes(*cache_);
    }
    // Answers 99 for an index without an entry. The state is copied out under the lock, so the
    // iterator is not used after its release.
    uint32_t StateOf(int64_t index) {
        TK::ScopedLock<MediaCache_Impl> guard(*cache_);
        auto it = cache_->Entries().find(index);
        return it == cache_->Entries().end() ? 99 : it->second->state;
    }
    // Waits until the disk cache has written everything queued.
    void Drain() {
        uint32_t r = 0;
        // Polls in steps of a millisecond and gives up after 2000 rounds, so a stuck writer cannot
        // hang the test. Giving up is silent and shows only in the caller's later checks.
        for (int i = 0; i < 2000; ++i) {
            // Starts as true, so a disk cache without entries counts as drained.
            bool onDisk = true;
            disk_->ForEachEntry([&](int64_t, const CacheRecord& rec) {
                onDisk = onDisk && rec.state == STATE_ON_DISK;
            });
            if (onDisk) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (void)r;
    }

    // Declared before the two caches and therefore destroyed after their handles are released; the
    // disk cache keeps its files in this folder.
    tktest::TempDir dir_;
    MediaCache_Env cache_;
    TK::Ptr<FileCache_Impl> disk_;
};

TEST_F(MemoryCache, RepeatedIndexOnlyTouchesTheEntry) {
    ASSERT_EQ(Write(1, 10), Code::kSuccess);
    ASSERT_EQ(Write(2, 10), Code::kSuccess);
    uint32_t r = 0;
    // Another size and letter are used so that a replacement would show, both in the bytes and as
    // a total of 30. The write is refused as existing, yet it moves index 1 to the most recent
    // end.
    cache_->Write(r, MakeSample(1, std::string(20, 'z')));
    EXPECT_EQ(r, Code::kExists);
    EXPECT_EQ(Recency(), (std::vector<int64_t>{2, 1}));
    SampleHandle sample;
    ASSERT_EQ(Read(1, sample, false), Code::kSuccess);
    EXPECT_EQ(BytesOf(sample), std::string(10, 'b'));
    EXPECT_EQ(cache_->MemoryTotal(), 20u);
}

// The third write would make 120 bytes, so one entry has to go and 80 remain. Without a disk cache
// the evicted entry disappears altogether.
TEST_F(MemoryCache, EvictionDropsTheLeastRecentWithoutDisk) {
    Write(1, 40);
    Write(2, 40);
    SampleHandle sample;
    ASSERT_EQ(Read(1, sample, false), Code::kSuccess);  // 2 is now least recent
    Write(3, 40);
    EXPECT_EQ(StateOf(2), 99u);
    EXPECT_EQ(Recency(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(cache_->MemoryTotal(), 80u);

    // A sample above the whole limit still goes in, alone.
    Write(4, 150);
    // Evicting the two others cannot bring 150 under the limit of 100, so the total may exceed the
    // limit when a single sample does.
    EXPECT_EQ(Recency(), (std::vector<int64_t>{4}));
    EXPECT_EQ(cache_->MemoryTotal(), 150u);
}

TEST_F(MemoryCache, EvictionLeavesAPlaceholderWithDisk) {
    AttachDisk();
    Write(1, 40);
    Write(2, 40);
    Write(3, 40);
    // The evicted entry stays known as being on disk, but it counts neither in the recency order
    // nor in the memory total.
    EXPECT_EQ(StateOf(1), uint32_t(STATE_ON_DISK));
    EXPECT_EQ(Recency(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(cache_->MemoryTotal(), 80u);
    Drain();
    SampleHandle sample;
    EXPECT_EQ(Read(1, sample, false), Code::kLoadQueued);
    EXPECT_FALSE(sample);
    // Bringing back 40 bytes makes 120 again, so this load evicts 2, the older of the two samples
    // in memory; the removal below relies on that.
    ASSERT_EQ(Read(1, sample, true), Code::kSuccess);
    EXPECT_EQ(BytesOf(sample), std::string(40, 'b'));
    EXPECT_EQ(StateOf(1), uint32_t(STATE_IN_MEMORY));

    // Removing an on-disk entry takes the placeholder with it.
    ASSERT_EQ(StateOf(2), uint32_t(STATE_ON_DISK));
    // A placeholder holds no bytes in memory, so removing it must leave this total as it is.
    const uint64_t total = cache_->MemoryTotal();
    uint32_t r = 0;
    cache_->Remove(r, 2);
    EXPECT_EQ(r, Code::kSuccess);
    EXPECT_EQ(StateOf(2), 99u);
    EXPECT_EQ(cache_->MemoryTotal(), total);
    cache_->Remove(r, 2);
    EXPECT_EQ(r, Code::kNoEntry);
}

// The search is strictly before the given index: 20 finds 10, while 25 finds 20. Without a match
// the found index equals the one asked for, so a caller must go by the result code.
TEST_F(MemoryCache, FindPrecedingNeverAnswersTheExactIndex) {
    uint32_t r = 0;
    int64_t found = 0;
    MetaHandle meta;
    cache_->FindPreceding(r, 5, found, meta);
    EXPECT_EQ(r, Code::kNoEntry);
    for (int64_t i : {10, 20, 30}) Write(i, 1);
    const struct {
        int64_t t;
        uint32_t result;
        int64_t found;
    } cases[] = {{20, Code::kSuccess, 10},
                 {25, Code::kSuccess, 20},
                 {35, Code::kSuccess, 30},
                 {10, Code::kNoEntry, 10},
                 {5, Code::kNoEntry, 5}};
    for (const auto& c : cases) {
        cache_->FindPreceding(r, c.t, found, meta);
        EXPECT_EQ(r, c.result) << c.t;
        EXPECT_EQ(found, c.found) << c.t;
        if (r == Code::kSuccess) {
            EXPECT_EQ(meta->index, c.found);
        }
    }
}

// Touching 5 with follow also moves 6 and ends there because 7 is absent. The run keeps its own
// order and lands behind 8 and 9, which stay where they were.
TEST_F(MemoryCache, TouchWithFollowStopsAtTheGap) {
    for (int64_t i : {5, 6, 8, 9}) Write(i, 1);
    uint32_t r = 0;
    cache_->Touch(r, 5, true);
    EXPECT_EQ(r, Code::kSuccess);
    EXPECT_EQ(Recency(), (std::vector<int64_t>{8, 9, 5, 6}));
    cache_->Touch(r, 7, false);
    EXPECT_EQ(r, Code::kNoEntry);
}

// Each sample lasts 100. The one at 0 ends exactly at 100; the one at 100 ends at 200, and 219 is
// 19 later, within the 20 allowed. The one at 219 ends at 319, so 400 is 81 late and ends the run.
TEST_F(MemoryCache, RunStatsAndTimeContiguity) {
    uint32_t r = 0;
    // Time-indexed: the next entry starts within duration + 20.
    for (int64_t t : {0, 100, 219, 400}) {
        cache_->Write(r, MakeSample(t, std::string(5, 'x'), 0, t, 100));
    }
    TK::ScopedLock<MediaCache_Impl> guard(*cache_);
    RunStats stats;
    ASSERT_TRUE(cache_->GetRunStats(100, stats));
    EXPECT_EQ(stats.countBefore, 1u);
    EXPECT_EQ(stats.countAfter, 1u);  // 219 follows 100, 400 does not follow 219
    EXPECT_EQ(stats.bytesAfter, 5u);
    EXPECT_EQ(stats.latest->index, 219);
    EXPECT_EQ(stats.earliest->index, 0);
    // No entry starts at 50, so there is no run to describe, although the sample at 0 covers that
    // time.
    EXPECT_FALSE(cache_->GetRunStats(50, stats));
}

TEST_F(MemoryCache, RenumbersWhenTheCounterRunsOut) {
    {
        TK::ScopedLock<MediaCache_Impl> guard(*cache_);
        // Leaves too few numbers for four writes. If the counter simply wrapped, the newest
        // entries would look like the oldest and be evicted first.
        cache_->SetSequenceCounter(std::numeric_limits<uint64_t>::max() - 2);
    }
    for (int64_t i = 1; i <= 4; ++i) Write(i, 1);
    TK::ScopedLock<MediaCache_Impl> guard(*cache_);
    EXPECT_EQ(RecencyIndexes(*cache_), (std::vector<int64_t>{1, 2, 3, 4}));
    std::vector<uint64_t> numbers;
    for (const auto& [sequence, index] : cache_->Recency()) {
        numbers.push_back(sequence);
        // The number is kept both as the key of the recency order and in the entry, so renumbering
        // has to change the two together.
        EXPECT_EQ(cache_->Entries().at(index)->sequence, sequence);
    }
    EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(cache_->SequenceCounter(), 4u);
}

TEST_F(MemoryCache, DisabledCacheRefusesAndShutdownEvictionEnds) {
    // Goes in while the cache is still enabled, so that the eviction at the end has something to
    // work on.
    Write(1, 10);
    cache_->SetEnabled(false);
    uint32_t r = 0;
    SampleHandle sample;
    EXPECT_EQ(Read(1, sample, false), Code::kNotEnabled);
    cache_->Write(r, MakeSample(2, 1));
    EXPECT_EQ(r, Code::kNotEnabled);
    // Evicting everything of a disabled cache without disk ends.
    TK::ScopedLock<MediaCache_Impl> guard(*cache_);
    cache_->MakeRoom(0, true);
    EXPECT_TRUE(cache_->Entries().empty());
}

// A reader waiting for a load that fails gets the failure.
TEST_F(MemoryCache, FailedLoadWakesTheWaiter) {
    AttachDisk();
    Write(1, 40);
    Write(2, 40);
    Write(3, 40);
    // The writes must be finished before the file is cut, since one still queued could lengthen it
    // again.
    Drain();
    // The data file loses the bytes the entry points at.
    fs::resize_file(disk_->DataPathUtf8(), 100);
    SampleHandle sample;
    EXPECT_EQ(Read(1, sample, true), Code::kShortTransfer);
    EXPECT_FALSE(sample);
    // A failed load leaves the entry marked as on disk; it is not dropped.
    EXPECT_EQ(StateOf(1), uint32_t(STATE_ON_DISK));
}

// A reader waiting for an entry that is removed meanwhile gets no entry; the
// I/O thread waits for its buffer without the disk lock, so the removal
// does not block.
TEST_F(MemoryCache, RemovalWakesTheWaiterAndTheLoadIsNotDelivered) {
    auto pool = TK::StreamBufferPool_Impl::Create();  // empty, no growth
    AttachDisk(1 << 20, pool);
    Write(1, 40);
    Write(2, 40);
    Write(3, 40);
    Drain();
    // Written by the reader thread and looked at only after join(), which puts the two accesses in
    // order.
    uint32_t readResult = 0;
    std::thread reader([&] {
        SampleHandle sample;
        readResult = Read(1, sample, true);
    });
    // Give the reader time to start waiting; the I/O thread then waits for
    // a buffer. (Should the removal come first, the read finds no entry.)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t r = 0;
    cache_->Remove(r, 1);
    EXPECT_EQ(r, Code::kSuccess);
    reader.join();
    EXPECT_EQ(readResult, Code::kNoEntry);
    // Gives the I/O thread the buffer it waits for, so the load can go on after its entry has
    // gone. The 80 bytes expected at the end are samples 2 and 3, with nothing added by that load.
    pool->AddBuffers(1, 64, 1, 0);
    uint32_t reset = 0;
    disk_->Reset(reset);
    EXPECT_EQ(StateOf(1), 99u);
    EXPECT_EQ(cache_->MemoryTotal(), 80u);
}

// When the disk drops an entry whose sample is back in memory, the memory
// copy and its recency stay.
TEST_F(MemoryCache, DiskDropKeepsASampleHeldInMemory) {
    AttachDisk();
    Write(1, 40);
    Write(2, 40);
    Write(3, 40);
    Drain();
    SampleHandle sample;
    ASSERT_EQ(Read(1, sample, true), Code::kSuccess);
    uint32_t r = 0;
    // Called directly in place of the disk cache, which makes the drop happen at a known moment,
    // after sample 1 is back in memory.
    cache_->OnEntryDropped(r, 1);
    EXPECT_EQ(r, Code::kSuccess);
    EXPECT_EQ(StateOf(1), uint32_t(STATE_IN_MEMORY));
    const auto order = Recency();
    EXPECT_EQ(order.back(), 1);
    TK::ScopedLock<MediaCache_Impl> guard(*cache_);
    // Each number in the recency order must still lead to an entry, so a drop may not leave a
    // stale one behind.
    for (const auto& [sequence, index] : cache_->Recency()) {
        EXPECT_EQ(cache_->Entries().count(index), 1u);
    }
}

}  // namespace
