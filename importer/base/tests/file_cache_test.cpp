// The disk sample cache: free space, the data file and its persisted index,
// read back through the stream cache front.

#include "importer/base/file_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "importer/base/memory_cache.h"
#include "importer/base/tests/cache_test_support.h"
#include "toolkit/tests/test_support.h"
#include "toolkit/utf.h"

namespace {

using namespace cachetest;
namespace fs = std::filesystem;

// Stands in for the memory cache: drops loaded samples, remembers drops.
struct RecordingNotify : ICacheNotify {
    // Releasing the caller's handle here means the loaded sample is not kept, so a test that wants
    // bytes has to take them from Read.
    void OnSampleLoaded(uint32_t& r, SampleHandle& s, uint32_t) override {
        r = Code::kSuccess;
        s.Release();
    }
    void OnEntryDropped(uint32_t& r, int64_t index) override {
        r = Code::kSuccess;
        // Drops can be reported from another thread while the test polls Dropped, so both sides
        // take the mutex, and Dropped returns a copy that stays valid after the lock is gone.
        std::lock_guard<std::mutex> guard(mutex);
        dropped.push_back(index);
    }
    std::vector<int64_t> Dropped() {
        std::lock_guard<std::mutex> guard(mutex);
        return dropped;
    }
    std::mutex mutex;
    std::vector<int64_t> dropped;
};

// The map goes from an extent's offset to its length. The data area starts at 512, so two requests
// for 100 bytes land at 512 and 612.
TEST(FreeSpace, AllocateSplitsMergesAndReserves) {
    FreeSpace space;
    space.Reset();
    uint64_t offset = 0, allocated = 0;
    ASSERT_EQ(space.Allocate(100, offset, allocated), Code::kSuccess);
    EXPECT_EQ(offset, 512u);
    EXPECT_EQ(allocated, 100u);
    ASSERT_EQ(space.Allocate(100, offset, allocated), Code::kSuccess);
    EXPECT_EQ(offset, 612u);
    // Freeing both merges back into the one unbounded extent.
    EXPECT_EQ(space.Free(512, 100), Code::kSuccess);
    // This second free has a neighbour on both sides: the hole at 512 that the first free left and
    // the tail at 712. It must join both, and the tail's length stays kUnbounded instead of being
    // counted down.
    EXPECT_EQ(space.Free(612, 100), Code::kSuccess);
    EXPECT_EQ(space.ByOffset(), (std::map<uint64_t, uint64_t>{{512, FreeSpace::kUnbounded}}));

    // A 100-byte hole: 90 takes it whole, 80 splits it.
    for (const auto& [ask, expectAllocated, remainder] :
         {std::tuple<uint64_t, uint64_t, uint64_t>{90, 100, 0}, {80, 80, 20}}) {
        space.Reset();
        uint64_t a = 0, b = 0, c = 0, unused = 0;
        space.Allocate(100, a, unused);
        // These 10 bytes at 612 stay allocated as a wall. Without them, freeing the first extent
        // would merge it into the tail and there would be no 100-byte hole to test.
        space.Allocate(10, b, unused);
        space.Free(a, 100);
        ASSERT_EQ(space.Allocate(ask, c, allocated), Code::kSuccess);
        EXPECT_EQ(c, 512u);
        // Taking 90 would leave 10 bytes, so they are handed out with the request and 100 is
        // reported. Taking 80 leaves 20, which stay free at 592. The allocated size can therefore
        // exceed the asked one, and is reported separately.
        EXPECT_EQ(allocated, expectAllocated);
        EXPECT_EQ(space.ByOffset().count(512 + ask), remainder ? 1u : 0u);
        if (remainder) {
            EXPECT_EQ(space.ByOffset().at(512 + ask), remainder);
        }
    }

    space.Reset();
    // Reserving cuts a fixed range out of the free extent around it: 512 to 999 stays free in
    // front (488 bytes), and the tail now starts at 1050.
    EXPECT_EQ(space.Reserve(1000, 50), Code::kSuccess);
    EXPECT_EQ(space.ByOffset().at(512), 488u);
    EXPECT_EQ(space.ByOffset().count(1050), 1u);
    EXPECT_EQ(space.Reserve(1010, 10), Code::kReserveFailed);  // already taken
    // Offset 600 is free, so it is the zero length alone that is refused.
    EXPECT_EQ(space.Reserve(600, 0), Code::kReserveFailed);
    EXPECT_EQ(space.Reserve(100, 10), Code::kReserveFailed);  // before the data
    // This is the start of the last free extent, the unbounded one. A keeping close puts its index
    // there, rounded up to a multiple of four.
    EXPECT_EQ(space.HighestFreeOffset(), 1050u);
}

class DiskCache : public ::testing::Test {
protected:
    // Looks at the file from outside the cache, even while the cache has it open. The option -A n
    // drops od's address column, so only the values are left to compare.
    std::string Od(const std::string& args, const std::string& file) {
        return ShellWords("od -A n " + args + " " + tktest::Quote(file));
    }
    tktest::TempDir dir_;
};

// What has to survive a close and a reopen for one entry. The values are copied out, so they can
// be compared after the cache that held them is gone.
struct EntryFacts {
    uint64_t sequence, offset, size, allocated;
    bool operator==(const EntryFacts&) const = default;
};

// Also works on a closed cache, since Close leaves the records in place; the tests take their
// facts at that point.
std::map<int64_t, EntryFacts> Facts(FileCache_Impl& disk) {
    std::map<int64_t, EntryFacts> out;
    disk.ForEachEntry([&](int64_t index, const CacheRecord& r) {
        out[index] = {r.sequence, r.offset, r.size, r.allocated};
    });
    return out;
}

// A memory cache with its disk cache, opened and closed as the stream cache
// front does.
struct Caches {
    MediaCache_Env memory{new MediaCache_Impl()};
    TK::Ptr<FileCache_Impl> disk{new FileCache_Impl()};

    // The two caches refer to each other: memory gets the disk cache attached, and disk gets
    // memory as its ICacheNotify. The returned code is the disk cache's own.
    uint32_t Open(const std::u16string& path, const TK::StreamBufferPool_Impl::Handle& pool,
                  bool load) {
        memory->AttachDiskCache(disk);
        uint32_t r = 0;
        disk->Open(r, path.c_str(), 64 << 20, pool, memory.Get(), load);
        // Adopting needs the index that Open has just loaded, and it happens before the memory
        // cache is enabled and can serve reads.
        if (load) memory->AdoptDiskIndex();
        // One MiB here against 64 MiB on disk: a test that writes more than the first has to
        // spill, while the disk has room for everything.
        memory->SetLimit(1 << 20);
        memory->SetEnabled(true);
        return r;
    }
    void Close(bool keep) {
        memory->SetEnabled(false);
        if (keep) {
            TK::ScopedLock<MediaCache_Impl> guard(*memory);
            // Pushes out what is still held in memory only; otherwise those samples would be
            // absent from the index written next. The call needs the memory cache's lock, which is
            // released before the disk cache is closed.
            memory->MakeRoom(0, true);
        }
        uint32_t r = 0;
        // The flag asks for deletion, hence the negation: keep leaves the data file with its
        // index, the other way removes it.
        disk->Close(r, !keep);
    }
    uint32_t Read(int64_t index, SampleHandle& sample) {
        uint32_t r = 0;
        memory->Read(r, index, sample, true);
        return r;
    }
};

TEST_F(DiskCache, SamplesSpillAndReadBackAcrossAKeepingClose) {
    // The fixed seed makes sizes, contents and read orders repeat from run to run, so a failure
    // can be reproduced.
    std::mt19937 random(12345);
    std::map<int64_t, std::string> written;
    const std::u16string path = TK::Utf8ToUtf16(dir_ / "stream.dat");
    auto pool = GrowingPool();
    std::map<int64_t, EntryFacts> before;
    std::string dataFile;
    {
        Caches caches;
        ASSERT_EQ(caches.Open(path, pool, false), Code::kSuccess);
        for (int64_t i = 0; i < 2000; ++i) {
            // Sizes run from 1 to 4000, about 4 MB over 2000 samples. That is well above the
            // memory limit, so many of the reads below must come from disk.
            std::string bytes(1 + random() % 4000, 0);
            for (auto& c : bytes) c = static_cast<char>(random());
            written[i] = bytes;
            uint32_t r = 0;
            caches.memory->Write(r, MakeSample(i, bytes));
            ASSERT_EQ(r, Code::kSuccess);
        }
        dataFile = caches.disk->DataPathUtf8();
        // While open the header never says persisted.
        EXPECT_EQ(Od("-t x1 -N 4", dataFile), "00 00 00 00");

        std::vector<int64_t> order;
        for (const auto& [index, bytes] : written) order.push_back(index);
        // Shuffled, so that reads do not follow the order of writing and mix samples still in
        // memory with spilled ones.
        std::shuffle(order.begin(), order.end(), random);
        for (int64_t index : order) {
            SampleHandle sample;
            ASSERT_EQ(caches.Read(index, sample), Code::kSuccess) << index;
            ASSERT_EQ(BytesOf(sample), written[index]) << index;
        }
        caches.Close(true);
        before = Facts(*caches.disk);
        EXPECT_EQ(before.size(), 2000u);
        FreeSpace space = caches.disk->FreeSpaceCopy();
        // Rounds up to a multiple of four: a highest free offset of 1050 gives 1053 / 4 * 4 =
        // 1052.
        const uint64_t indexOffset = (space.HighestFreeOffset() + 3) / 4 * 4;
        // The header as written by a keeping close: a four-byte mark, the data start at byte 4,
        // the 64-bit index offset at 8, the entry count at 16, and at 20 the complement of the
        // index offset's low 32 bits. For an index at 1052 that last field would be 4294966243.
        EXPECT_EQ(Od("-t x1 -N 4", dataFile), "68 43 61 43");
        EXPECT_EQ(Od("-t u4 -j 4 -N 4", dataFile), "512");
        EXPECT_EQ(Od("-t u8 -j 8 -N 8", dataFile), std::to_string(indexOffset));
        EXPECT_EQ(Od("-t u4 -j 16 -N 4", dataFile), "2000");
        EXPECT_EQ(Od("-t u4 -j 20 -N 4", dataFile),
                  std::to_string(static_cast<uint32_t>(~static_cast<uint32_t>(indexOffset))));
        // The index is the last thing in the file, with no bytes after it.
        EXPECT_EQ(fs::file_size(dataFile), indexOffset + 2000 * FileCache_Impl::kIndexEntryBytes);
        EXPECT_EQ(fs::status(dataFile).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_TRUE(fs::exists(dataFile));

    Caches again;
    ASSERT_EQ(again.Open(path, pool, true), Code::kSuccess);
    EXPECT_EQ(Facts(*again.disk), before);
    uint64_t highest = 0;
    for (const auto& [index, facts] : before) highest = std::max(highest, facts.sequence);
    {
        TK::ScopedLock<FileCache_Impl> guard(*again.disk);
        // Counting resumes above the highest loaded sequence, so a new entry cannot repeat the
        // number of a loaded one.
        EXPECT_EQ(again.disk->SequenceCounter(), highest + 1);
    }
    // Loading clears the mark again, so the index counts for one open only, until the next keeping
    // close writes it anew.
    EXPECT_EQ(Od("-t x1 -N 4", dataFile), "00 00 00 00");
    // The memory side adopted every entry as on disk.
    {
        TK::ScopedLock<MediaCache_Impl> guard(*again.memory);
        EXPECT_EQ(again.memory->Entries().size(), 2000u);
        // No sample is in memory yet, so the first read of each index below has to fetch its bytes
        // from the reopened file.
        EXPECT_TRUE(again.memory->Recency().empty());
        EXPECT_EQ(again.memory->Entries().at(7)->state, uint32_t(STATE_ON_DISK));
    }
    std::vector<int64_t> order;
    for (const auto& [index, bytes] : written) order.push_back(index);
    std::shuffle(order.begin(), order.end(), random);
    for (int64_t index : order) {
        SampleHandle sample;
        ASSERT_EQ(again.Read(index, sample), Code::kSuccess) << index;
        ASSERT_EQ(BytesOf(sample), written[index]) << index;
    }
    again.Close(false);
    EXPECT_FALSE(fs::exists(dataFile));
}

TEST_F(DiskCache, DamagedIndexLoadsAsAnEmptyCache) {
    const std::u16string path = TK::Utf8ToUtf16(dir_ / "d.dat");
    auto pool = GrowingPool();
    RecordingNotify notify;
    std::map<int64_t, EntryFacts> facts;
    {
        TK::Ptr<FileCache_Impl> disk(new FileCache_Impl());
        uint32_t r = 0;
        disk->Open(r, path.c_str(), 1 << 20, pool, &notify, false);
        // Three samples of 100 bytes, each with its own extent from 512 upwards; the close that
        // follows keeps the file and writes their index.
        for (int64_t i = 0; i < 3; ++i) disk->Write(r, MakeSample(i, 100));
        disk->Close(r, false);
        facts = Facts(*disk);
    }
    const std::string file = dir_ / "d.dat";
    // Entry 1 claims the extent of entry 0.
    const std::string indexOffset = ShellWords("od -A n -t u8 -j 8 -N 8 " + file);
    const uint64_t entry1 = std::stoull(indexOffset) + FileCache_Impl::kIndexEntryBytes;
    // Byte 8 of an index entry begins its offset. The two bytes 0 and 2 are 512 in little-endian
    // order, the extent entry 0 holds. Without conv=notrunc dd would cut the file at the patched
    // place and lose the rest of the index.
    ASSERT_EQ(tktest::Run("printf '\\000\\002' | dd of=" + file +
                          " bs=1 seek=" + std::to_string(entry1 + 8) + " conv=notrunc status=none"),
              0);
    TK::Ptr<FileCache_Impl> disk(new FileCache_Impl());
    uint32_t r = 0;
    disk->Open(r, path.c_str(), 1 << 20, pool, &notify, true);
    // A bad index does not fail the open. One clashing entry discards all of them, not just
    // itself.
    EXPECT_EQ(r, Code::kSuccess);
    EXPECT_TRUE(Facts(*disk).empty());
    EXPECT_EQ(disk->DiskTotal(), 0u);
    // Writes start at the data start again.
    disk->Write(r, MakeSample(7, 10));
    EXPECT_EQ(Facts(*disk).at(7).offset, 512u);
    disk->Close(r, true);
}

TEST_F(DiskCache, LimitsEvictionAndOversizedSamples) {
    RecordingNotify notify;
    TK::Ptr<FileCache_Impl> disk(new FileCache_Impl());
    uint32_t r = 0;
    disk->Open(r, TK::Utf8ToUtf16(dir_ / "l").c_str(), 250, GrowingPool(), &notify, false);
    // The second open is refused and leaves the first one working, as the writes below show.
    disk->Open(r, TK::Utf8ToUtf16(dir_ / "l").c_str(), 250, GrowingPool(), &notify, false);
    EXPECT_EQ(r, Code::kAlreadyOpen);
    // The third write would bring the total to 300 against a limit of 250, so the oldest entry, 0,
    // is dropped and 200 bytes remain.
    for (int64_t i = 0; i < 3; ++i) disk->Write(r, MakeSample(i, 100));
    EXPECT_EQ(notify.Dropped(), (std::vector<int64_t>{0}));
    EXPECT_EQ(disk->DiskTotal(), 200u);
    // An index already stored is refused, not overwritten.
    disk->Write(r, MakeSample(1, 100));
    EXPECT_EQ(r, Code::kExists);
    // One byte more than the whole limit. No eviction could make it fit, so it is refused before
    // any entry is given up.
    disk->Write(r, MakeSample(9, 251));
    EXPECT_EQ(r, Code::kNoExtent);
    EXPECT_EQ(disk->DiskTotal(), 200u);
    // The freed extent of 0 is used again.
    disk->Write(r, MakeSample(3, 100));
    EXPECT_EQ(Facts(*disk).at(3).offset, 512u);
    disk->Close(r, true);
    EXPECT_FALSE(fs::exists(dir_ / "l.dat"));
    disk->Write(r, MakeSample(4, 1));
    EXPECT_EQ(r, Code::kNotEnabled);
}

// A write that fails leaves no entry that would read back wrong bytes, and
// the memory cache hears of it.
TEST_F(DiskCache, FailedWriteDropsTheEntry) {
    RecordingNotify notify;
    TK::Ptr<FileCache_Impl> disk(new FileCache_Impl());
    uint32_t r = 0;
    disk->Open(r, TK::Utf8ToUtf16(dir_ / "w").c_str(), 1000, GrowingPool(), &notify, false);
    // A chunk without a buffer behind it cannot be written.
    SampleHandle broken = MakeSample(4, 0);
    broken.Get()->AddChunk(TK::StreamBuffer_Impl::Handle(), 0, 10);
    disk->Write(r, broken);
    // Success only means the write was queued. Its failure shows later, through OnEntryDropped.
    ASSERT_EQ(r, Code::kSuccess);
    broken.Release();
    // A good sample behind the broken one shows that a failed write does not stop the ones after
    // it.
    disk->Write(r, MakeSample(5, 10));
    // Queued for writing, the sample is handed out from the record.
    SampleHandle sample;
    disk->Read(r, 5, sample);
    // Either answer is right, depending on timing: still queued, the sample comes at once; already
    // written, it has to be loaded.
    EXPECT_TRUE(r == Code::kSuccess || r == Code::kLoadQueued);
    // If the drop is not reported in time the loop just ends, and the check below fails instead of
    // the test hanging.
    for (int i = 0; i < 60000 && notify.Dropped().empty(); ++i) {  // a minute at least
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(notify.Dropped(), (std::vector<int64_t>{4}));
    EXPECT_EQ(Facts(*disk).count(4), 0u);
    EXPECT_EQ(Facts(*disk).count(5), 1u);
    // The failed entry's bytes are taken off the total again, leaving the 10 of sample 5.
    EXPECT_EQ(disk->DiskTotal(), 10u);
    disk->Close(r, true);
}

// A cache file that another importer holds is not taken over, and a link is
// never followed.
TEST_F(DiskCache, HeldFilesAndLinksAreLeftAlone) {
    const std::string victim = dir_ / "victim";
    tktest::WriteFile(victim, "precious");
    fs::create_symlink(victim, dir_ / "link.dat");
    TK::Ptr<FileCache_Impl> disk(new FileCache_Impl());
    RecordingNotify notify;
    uint32_t r = 0;
    disk->Open(r, TK::Utf8ToUtf16(dir_ / "link.dat").c_str(), 1000, GrowingPool(), &notify, false);
    EXPECT_EQ(r, Code::kSuccess);
    // Open reports success although no file was opened, so only IsFileOpen tells the two outcomes
    // apart.
    EXPECT_FALSE(disk->IsFileOpen());
    disk->Write(r, MakeSample(1, 10));
    // Even a close that asks for deletion must leave both the link and its target in place.
    disk->Close(r, true);
    EXPECT_EQ(tktest::ReadFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.dat"));
}

}  // namespace
