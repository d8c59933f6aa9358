/*
 * Checks two ways of keeping stream ranges in a data file: LegacyCache appends each new range and
 * records where it went, while SparseCache writes at the stream's own offset and keeps a table of
 * merged runs. Test data is computed from the stream position, stored through the file interface,
 * fetched back and compared with the same formula. The tables, the write position and the log are
 * checked beside the bytes. An in-memory file supplies seek, write and read errors. Saving and
 * loading go through string streams, with the record count passed in an IndexHeader, so a load
 * needs the count set first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/legacy_cache.h"
#include "stashd/sparse_cache.h"
#include "stashd/tests/log_capture.h"
#include "stashd/tests/temp_folder.h"

namespace {

using boost::system::error_code;
using KRVD::testing::LogCapture;
using KRVD::testing::TempFolder;

// Stream byte x has the value Byte(x), so any misplaced byte shows.
std::uint8_t Byte(std::uint64_t x) {
    // The product alone repeats every 256 bytes, so a shift by a whole block would not show; the
    // second term changes the pattern from block to block. Byte(0) is 0 and Byte(256) is 1. The
    // sequence as a whole repeats after 65536 bytes.
    return static_cast<std::uint8_t>((x * 131) ^ (x >> 8));
}

// The constructor makes the room and set_length then says how many bytes count as data, so it
// comes after the fill.
KRVD::ReplyBuffer Range(std::uint64_t offset, std::uint64_t count) {
    KRVD::ReplyBuffer b(count);
    for (std::uint64_t i = 0; i < count; ++i) b.data()[i] = Byte(offset + i);
    b.set_length(count);
    return b;
}

// The length is compared first: a reply with extra bytes fails too, and the loop stays within the
// reply.
bool HoldsRange(const KRVD::ReplyBuffer& b, std::uint64_t offset, std::uint64_t count) {
    if (b.length() != count) return false;
    for (std::uint64_t i = 0; i < count; ++i)
        if (b.data()[i] != Byte(offset + i)) return false;
    return true;
}

// A data file whose operations can be made to fail.
class FaultyFile : public KRVD::RandomAccessFileI {
public:
    // Public so that a test can let one call succeed and make the next one fail.
    bool fail_seek = false, fail_write = false, fail_read = false;
    std::vector<std::uint8_t> bytes;
    // Reads and writes share this one position, so a store or fetch that skipped its seek would
    // land wherever the previous operation ended.
    std::uint64_t pos = 0;
    int writes = 0;

    error_code Open(boost::filesystem::path) override { return {}; }
    error_code SeekWrite(std::uint64_t p) override { return Seek(p); }
    error_code SeekRead(std::uint64_t p) override { return Seek(p); }
    error_code Write(const std::uint8_t* d, std::size_t n) override {
        ++writes;
        // Returns before bytes or pos change, so a failed write leaves nothing behind.
        if (fail_write) return error_code(28, boost::system::system_category());
        // Growing fills the gap with zeros, as a hole in a real file reads. With 10 bytes held, a
        // write of 10 at 100 gives a size of 110 with zeros in 10..99.
        if (bytes.size() < pos + n) bytes.resize(pos + n);
        std::copy(d, d + n, bytes.begin() + pos);
        pos += n;
        return {};
    }
    error_code Read(std::uint8_t* d, std::size_t n) override {
        // A read that would pass the end fails as a whole and copies nothing, so there are no
        // short reads to handle.
        if (fail_read || pos + n > bytes.size())
            return error_code(5, boost::system::system_category());
        std::copy(bytes.begin() + pos, bytes.begin() + pos + n, d);
        pos += n;
        return {};
    }

private:
    error_code Seek(std::uint64_t p) {
        if (fail_seek) return error_code(22, boost::system::system_category());
        pos = p;
        return {};
    }
};

// Members are destroyed in reverse order: the file goes before the folder it lies in, and the log
// capture goes last.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(file.Open(dir.path() / "d.dat")); }
    error_code Store(KRVD::CacheStorageI& s, std::uint64_t o, std::uint64_t n) {
        const auto b = Range(o, n);
        return s.Store(file, o, n, b);
    }
    error_code Fetch(KRVD::CacheStorageI& s, std::uint64_t o, std::uint64_t n) {
        // A fresh small buffer keeps an earlier reply from passing for this one and makes longer
        // fetches grow it.
        out = KRVD::ReplyBuffer(16);
        return s.Fetch(file, o, n, out);
    }
    LogCapture log;
    TempFolder dir;
    KRVD::RandomAccessFile file;
    KRVD::ReplyBuffer out;
};

using Records = std::map<std::uint64_t, KRVD::LegacyRecord>;
// Turns each record into stream start, file position and length. The map is ordered by stream
// start, so the result is in stream order whatever the order of arrival. The file position is
// signed in the record and is cast so the triples compare as one type.
std::vector<std::array<std::uint64_t, 3>> Flat(const Records& r) {
    std::vector<std::array<std::uint64_t, 3>> v;
    for (const auto& [k, rec] : r)
        v.push_back({rec.sP, static_cast<std::uint64_t>(rec.fP), rec.sB});
    return v;
}
using Triples = std::vector<std::array<std::uint64_t, 3>>;

TEST_F(StorageTest, SequentialContiguousStoresGrowOneRecord) {
    KRVD::LegacyCache s;
    ASSERT_FALSE(Store(s, 0, 100));
    // This range starts where the record ends both in the stream and in the file, so the record
    // grows to 200 bytes instead of a second one being added.
    ASSERT_FALSE(Store(s, 100, 100));
    EXPECT_EQ(Flat(s.Records()), (Triples{{0, 0, 200}}));
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::debug,
                     "Contiguous 100 byte segment added to record [sP=0,sB=200,fP=0,sE=200]"));
    ASSERT_FALSE(Fetch(s, 0, 200));
    EXPECT_TRUE(HoldsRange(out, 0, 200));
}

TEST_F(StorageTest, SequentialOutOfOrderStoresAppendInArrivalOrder) {
    KRVD::LegacyCache s;
    ASSERT_FALSE(Store(s, 100, 100));
    ASSERT_FALSE(Store(s, 0, 100));
    EXPECT_EQ(Flat(s.Records()), (Triples{{0, 100, 100}, {100, 0, 100}}));
    EXPECT_EQ(s.write_position(), 200);
    // All 200 bytes are stored, but in two records that lie in the file in the opposite order. A
    // fetch is answered from a single record, so this one finds nothing.
    EXPECT_EQ(Fetch(s, 0, 200), error_code(KRVD::SegmentNotFound));
    ASSERT_FALSE(Fetch(s, 100, 100));
    EXPECT_TRUE(HoldsRange(out, 100, 100));
    ASSERT_FALSE(Fetch(s, 0, 100));
    EXPECT_TRUE(HoldsRange(out, 0, 100));
    EXPECT_EQ(boost::filesystem::file_size(dir.path() / "d.dat"), 200u);
}

TEST_F(StorageTest, SequentialNewRangeNeverMergesWithTheRecordAfterIt) {
    KRVD::LegacyCache s;
    ASSERT_FALSE(Store(s, 0, 100));
    ASSERT_FALSE(Store(s, 200, 100));
    // The range starts at the stream end of the first record, but that record ends at file offset
    // 100 while the next write goes to 200. Growing it would make it cover the bytes of stream
    // range [200, 300), so a new record is needed.
    ASSERT_FALSE(Store(s, 100, 100));
    EXPECT_EQ(Flat(s.Records()), (Triples{{0, 0, 100}, {100, 200, 100}, {200, 100, 100}}));
    EXPECT_TRUE(log.Contains("Discontiguous 100 byte segment added as new record "));
}

// A shorter or equal range at a record's start is cached; a longer one (the rest of a
// stream whose start is cached) is written and takes the record's place.
TEST_F(StorageTest, SequentialStoreAtARecordStart) {
    KRVD::LegacyCache s;
    ASSERT_FALSE(Store(s, 0, 100));
    // Reports success without writing, which is why the write position stays at 100 below.
    ASSERT_FALSE(Store(s, 0, 60));
    EXPECT_EQ(Flat(s.Records()), (Triples{{0, 0, 100}}));
    EXPECT_EQ(s.write_position(), 100);
    // All 150 bytes are appended at file offset 100, giving a write position of 250. The old copy
    // at 0..99 stays in the file, but no record points to it any more.
    ASSERT_FALSE(Store(s, 0, 150));
    EXPECT_EQ(Flat(s.Records()), (Triples{{0, 100, 150}}));
    EXPECT_EQ(s.write_position(), 250);
    EXPECT_EQ(s.last_store_written(), 150u);
    ASSERT_FALSE(Fetch(s, 0, 150));
    EXPECT_TRUE(HoldsRange(out, 0, 150));
    // Starts inside the record and ends inside it, so nothing is written here either.
    ASSERT_FALSE(Store(s, 10, 50));
    EXPECT_TRUE(log.Contains("Segment @ 10 appears to be cached already."));
    EXPECT_EQ(s.write_position(), 250);
}

TEST_F(StorageTest, SequentialFetchInsideARecord) {
    KRVD::LegacyCache s;
    ASSERT_FALSE(Store(s, 500, 10));  // file offsets 0..9
    ASSERT_FALSE(Store(s, 0, 100));   // file offsets 10..109
    // The record starts at stream 0 and file offset 10, so stream byte 50 is read at 10 + 50 = 60.
    ASSERT_FALSE(Fetch(s, 50, 30));
    EXPECT_TRUE(HoldsRange(out, 50, 30));
    EXPECT_TRUE(log.Contains("Seeking to 60 for read"));
}

TEST_F(StorageTest, UnboundedFetchReturnsTheRestOfTheRangeOnly) {
    KRVD::LegacyCache seq;
    ASSERT_FALSE(Store(seq, 0, 100));
    ASSERT_FALSE(Store(seq, 1000, 50));
    // A count of 0 asks for everything from the offset to the end of the record that holds it, and
    // does not run on into a later one. From 40 in [0, 100) that is 60 bytes; from 1010 in [1000,
    // 1050) it is 40.
    ASSERT_FALSE(Fetch(seq, 0, 0));
    EXPECT_TRUE(HoldsRange(out, 0, 100));
    ASSERT_FALSE(Fetch(seq, 40, 0));
    EXPECT_TRUE(HoldsRange(out, 40, 60));
    ASSERT_FALSE(Fetch(seq, 1010, 0));
    EXPECT_TRUE(HoldsRange(out, 1010, 40));
    // The end of a range is exclusive: the offset just past the last byte is not found, rather
    // than answered with an empty reply.
    EXPECT_EQ(Fetch(seq, 100, 0), error_code(KRVD::SegmentNotFound));
    EXPECT_EQ(Fetch(seq, 1050, 0), error_code(KRVD::SegmentNotFound));

    KRVD::SparseCache sparse;
    // A file of its own, since the first one already holds the appended layout and this strategy
    // places bytes by stream offset.
    KRVD::RandomAccessFile f2;
    ASSERT_FALSE(f2.Open(dir.path() / "s.dat"));
    auto store = [&](std::uint64_t o, std::uint64_t n) {
        return sparse.Store(f2, o, n, Range(o, n));
    };
    ASSERT_FALSE(store(100, 100));
    ASSERT_FALSE(store(300, 10));
    ASSERT_FALSE(sparse.Fetch(f2, 100, 0, out));
    EXPECT_TRUE(HoldsRange(out, 100, 100));
    ASSERT_FALSE(sparse.Fetch(f2, 150, 0, out));
    EXPECT_TRUE(HoldsRange(out, 150, 50));
    EXPECT_EQ(sparse.Fetch(f2, 200, 0, out), error_code(KRVD::SegmentNotFound));
    // Offset 50 lies before the first run; the fetch does not skip ahead to data at 100.
    EXPECT_EQ(sparse.Fetch(f2, 50, 0, out), error_code(KRVD::SegmentNotFound));
}

TEST_F(StorageTest, UnboundedFetchIsCutAtTheBound) {
    // The constructor argument limits a fetch with count 0: from 10 the run has 90 bytes left, but
    // only 64 come back.
    KRVD::SparseCache s(64);
    ASSERT_FALSE(Store(s, 0, 100));
    ASSERT_FALSE(Fetch(s, 10, 0));
    EXPECT_TRUE(HoldsRange(out, 10, 64));
    KRVD::LegacyCache q(64);
    KRVD::RandomAccessFile f2;
    ASSERT_FALSE(f2.Open(dir.path() / "q.dat"));
    ASSERT_FALSE(q.Store(f2, 0, 100, Range(0, 100)));
    ASSERT_FALSE(q.Fetch(f2, 0, 0, out));
    EXPECT_TRUE(HoldsRange(out, 0, 64));
}

TEST_F(StorageTest, RangesWhoseEndOverflowsAreRefused) {
    const std::uint64_t top = ~0ull;
    struct Case {
        std::uint64_t offset, count;
    };
    // The first two ends wrap past 64 bits: top - 10 + 100 gives 89, and top + 1 gives 0. The
    // other two end at 2^63 + 1, which fits an unsigned 64-bit number but not a signed one, as
    // file positions are.
    const Case cases[] = {{top - 10, 100}, {top, 1}, {1ull << 63, 1}, {(1ull << 63) - 1, 2}};
    for (const Case& c : cases) {
        KRVD::LegacyCache seq;
        KRVD::SparseCache sparse;
        // The buffer holds 100 bytes and no store below asks for more, so a refusal is due to the
        // range and not to missing data.
        const auto data = Range(0, 100);
        ASSERT_FALSE(seq.Store(file, 0, 10, data));
        ASSERT_FALSE(sparse.Store(file, 0, 10, data));
        KRVD::ReplyBuffer one(1);
        one.set_length(1);
        const std::uint64_t n = std::min<std::uint64_t>(c.count, 100);
        EXPECT_EQ(seq.Store(file, c.offset, n == 100 ? 100 : n, data),
                  error_code(KRVD::MalformedCommand));
        EXPECT_EQ(sparse.Store(file, c.offset, n == 100 ? 100 : n, data),
                  error_code(KRVD::MalformedCommand));
        // A fetch whose end wraps must not be answered from the record at 0.
        EXPECT_TRUE(seq.Fetch(file, 5, top - 2, out));
        // 5 + (top - 2) wraps to 2, an end that would seem to lie within the stored range [0, 10).
        EXPECT_TRUE(sparse.Fetch(file, 5, top - 2, out));
        EXPECT_EQ(seq.Records().size(), 1u);
        EXPECT_EQ(sparse.Runs().size(), 1u);
    }
}

TEST_F(StorageTest, StoreLongerThanTheDataIsRefused) {
    KRVD::SparseCache s;
    auto b = Range(0, 10);
    // One byte more than the buffer holds; going ahead would read past its data.
    EXPECT_EQ(s.Store(file, 0, 11, b), error_code(KRVD::MalformedCommand));
    KRVD::LegacyCache q;
    EXPECT_EQ(q.Store(file, 0, 11, b), error_code(KRVD::MalformedCommand));
}

TEST_F(StorageTest, SparseRunsMergeWithBothNeighbours) {
    KRVD::SparseCache s;
    ASSERT_FALSE(Store(s, 200, 100));
    ASSERT_FALSE(Store(s, 0, 100));
    // Touches the run before it at 100 and the run after it at 200, so all three become one entry.
    ASSERT_FALSE(Store(s, 100, 100));
    EXPECT_EQ(s.Runs(), (std::map<std::uint64_t, std::uint64_t>{{0, 300}}));
    ASSERT_FALSE(Fetch(s, 0, 300));
    EXPECT_TRUE(HoldsRange(out, 0, 300));
}

TEST_F(StorageTest, SparsePartlyCachedStoreWritesWhatIsMissing) {
    KRVD::SparseCache s;
    ASSERT_FALSE(Store(s, 0, 100));
    // Only [100, 150) is missing, so 50 bytes are written and the run grows at its end. The second
    // half of the test mirrors this, with the missing bytes in front of the run.
    ASSERT_FALSE(Store(s, 50, 100));
    EXPECT_EQ(s.last_store_written(), 50u);
    ASSERT_FALSE(Fetch(s, 50, 100));
    EXPECT_TRUE(HoldsRange(out, 50, 100));
    EXPECT_EQ(s.Runs(), (std::map<std::uint64_t, std::uint64_t>{{0, 150}}));

    KRVD::SparseCache t;
    ASSERT_FALSE(Store(t, 100, 100));
    ASSERT_FALSE(Store(t, 50, 100));
    EXPECT_EQ(t.last_store_written(), 50u);
    EXPECT_EQ(t.Runs(), (std::map<std::uint64_t, std::uint64_t>{{50, 150}}));
}

// A store over cached runs changes no byte of them (they were acknowledged): [0, 100000) of
// "A", then [50000, 150000) of "B", and [0, 100000) still reads as "A", the rest as "B".
TEST_F(StorageTest, SparseOverlappingStoreLeavesTheCachedBytesAsTheyWere) {
    // Constant bytes tell which store a byte came from. With the position pattern both stores
    // would carry equal bytes, and an overwrite would go unseen.
    auto filled = [](std::uint64_t count, std::uint8_t value) {
        KRVD::ReplyBuffer b(count);
        std::fill(b.data(), b.data() + count, value);
        b.set_length(count);
        return b;
    };
    KRVD::SparseCache s;
    ASSERT_FALSE(s.Store(file, 0, 100000, filled(100000, 'A')));
    ASSERT_FALSE(s.Store(file, 50000, 100000, filled(100000, 'B')));
    out = KRVD::ReplyBuffer(16);
    ASSERT_FALSE(s.Fetch(file, 0, 150000, out));
    ASSERT_EQ(out.length(), 150000u);
    EXPECT_EQ(std::count(out.data(), out.data() + 100000, 'A'), 100000);
    EXPECT_EQ(std::count(out.data() + 100000, out.data() + 150000, 'B'), 50000);

    // Every shape of overlap writes only the bytes outside the run [100, 200).
    struct Case {
        std::uint64_t offset, count;
        std::map<std::uint64_t, std::uint64_t> runs;
    };
    // The runs are given as start and length. For {50, 100} the store covers 50..149, of which
    // 50..99 is new, so the run becomes 50..199, written {50, 150}. {150, 51} and {99, 2} each
    // pass an edge by a single byte, and the last two lie wholly inside the run.
    const Case cases[] = {
        {50, 100, {{50, 150}}}, {150, 100, {{100, 150}}}, {150, 51, {{100, 101}}},
        {50, 300, {{50, 300}}}, {99, 2, {{99, 101}}},     {199, 50, {{100, 149}}},
        {0, 1000, {{0, 1000}}}, {100, 100, {{100, 100}}}, {120, 10, {{100, 100}}},
    };
    for (const Case& c : cases) {
        // No fault is set; the in-memory file is used so that single bytes can be looked up.
        FaultyFile faulty;
        KRVD::SparseCache t;
        ASSERT_FALSE(t.Store(faulty, 100, 100, Range(100, 100)));
        ASSERT_FALSE(t.Store(faulty, c.offset, c.count, filled(c.count, 0xEE)))
            << c.offset << "+" << c.count;
        EXPECT_EQ(t.Runs(), c.runs) << c.offset << "+" << c.count;
        // The first store put down 100 bytes, so the rest of the final run is what this one wrote:
        // 900 for {0, 1000}, in two parts around the run, and 0 where all was cached.
        EXPECT_EQ(t.last_store_written(), c.runs.begin()->second - 100) << c.offset;
        // Bytes are looked up by stream position, which holds because this strategy writes each
        // byte at its own offset.
        for (std::uint64_t x = c.runs.begin()->first; x < c.offset + c.count; ++x) {
            const std::uint8_t want = x >= 100 && x < 200 ? Byte(x) : 0xEE;
            ASSERT_EQ(faulty.bytes.at(x), want) << c.offset << "+" << c.count << " @" << x;
        }
    }
}

// A range that continues one run and runs into the next must not leave overlapping runs.
TEST_F(StorageTest, SparseRangeContinuingARunAndOverlappingTheNextFillsTheGap) {
    KRVD::SparseCache s;
    ASSERT_FALSE(Store(s, 0, 100));
    ASSERT_FALSE(Store(s, 150, 50));
    ASSERT_FALSE(Store(s, 300, 10));
    // Covers [100, 350) and meets runs at [150, 200) and [300, 310). The gaps to write are
    // 100..149, 200..299 and 310..349, or 190 bytes in all.
    ASSERT_FALSE(Store(s, 100, 250));
    EXPECT_EQ(s.last_store_written(), 50u + 100u + 40u);
    EXPECT_EQ(s.Runs(), (std::map<std::uint64_t, std::uint64_t>{{0, 350}}));
    ASSERT_FALSE(Fetch(s, 0, 350));
    EXPECT_TRUE(HoldsRange(out, 0, 350));
}

// Reserve changes the run table without touching a file. Unlike Store, it refuses a range that
// overlaps a run by even one byte and leaves the table as it was; ranges that merely touch are
// merged.
TEST_F(StorageTest, SparseReserveTable) {
    using Runs = std::map<std::uint64_t, std::uint64_t>;
    struct Case {
        Runs before;
        std::uint64_t offset, count;
        bool ok;
        Runs after;
    };
    // With runs [10, 15) and [20, 25), a range of 5 at 15 joins both into {10, 15}. A range of 4
    // at 16 leaves byte 15 free and joins only the later run, and a range of 6 at 15 reaches byte
    // 20 and is refused.
    const Case cases[] = {
        {{}, 10, 5, true, {{10, 5}}},
        {{{10, 5}}, 15, 5, true, {{10, 10}}},
        {{{10, 5}}, 5, 5, true, {{5, 10}}},
        {{{10, 5}}, 0, 5, true, {{0, 5}, {10, 5}}},
        {{{10, 5}}, 20, 5, true, {{10, 5}, {20, 5}}},
        {{{10, 5}}, 12, 1, false, {{10, 5}}},
        {{{10, 5}}, 8, 5, false, {{10, 5}}},
        {{{10, 5}, {20, 5}}, 15, 5, true, {{10, 15}}},
        {{{10, 5}, {20, 5}}, 16, 4, true, {{10, 5}, {16, 9}}},
        {{{10, 5}, {20, 5}}, 15, 6, false, {{10, 5}, {20, 5}}},
    };
    for (const Case& c : cases) {
        KRVD::SparseCache s;
        for (const auto& [o, n] : c.before) ASSERT_FALSE(s.Reserve(o, n));
        EXPECT_EQ(!s.Reserve(c.offset, c.count), c.ok) << c.offset << "+" << c.count;
        EXPECT_EQ(s.Runs(), c.after) << c.offset << "+" << c.count;
    }
}

TEST_F(StorageTest, FailuresOfTheDataFile) {
    struct Case {
        bool legacy;
        int fault;  // 0 seek, 1 write, 2 read
        KRVD::Error expected;
    };
    const Case cases[] = {{true, 0, KRVD::CacheSeekError},  {true, 1, KRVD::CacheWriteError},
                          {false, 0, KRVD::CacheSeekError}, {false, 1, KRVD::CacheWriteError},
                          {true, 2, KRVD::CacheReadError},  {false, 2, KRVD::CacheReadError}};
    for (const Case& c : cases) {
        FaultyFile f;
        std::unique_ptr<KRVD::CacheStorageI> s;
        if (c.legacy) {
            s = std::make_unique<KRVD::LegacyCache>();
        } else {
            s = std::make_unique<KRVD::SparseCache>();
        }
        // A good store comes first, so there is something to read back and the write position
        // stands at 10 before the fault.
        ASSERT_FALSE(s->Store(f, 0, 10, Range(0, 10)));
        if (c.fault == 2) {
            f.fail_read = true;
            KRVD::ReplyBuffer b(4);
            // The length of 3 is a marker: a failed fetch must leave the caller's length alone.
            b.set_length(3);
            EXPECT_EQ(s->Fetch(f, 0, 10, b), error_code(c.expected));
            EXPECT_EQ(b.length(), 3u);
            continue;
        }
        (c.fault == 0 ? f.fail_seek : f.fail_write) = true;
        EXPECT_EQ(s->Store(f, 100, 10, Range(100, 10)), error_code(c.expected));
        // The faults are cleared so that the fetch could succeed if the failed store had been
        // recorded. It must find no range at all.
        f.fail_seek = f.fail_write = false;
        KRVD::ReplyBuffer b(4);
        EXPECT_EQ(s->Fetch(f, 100, 10, b), error_code(KRVD::SegmentNotFound));
        if (c.legacy) {
            // The position moves only when a write succeeds, so the next store will use the place
            // of the failed one.
            EXPECT_EQ(static_cast<KRVD::LegacyCache&>(*s).write_position(), 10);
        }
    }
}

// Builds the expected index bytes, eight for each word, through the same PutU64 encoding for the
// record words.
std::string Bytes(std::initializer_list<std::uint64_t> words) {
    std::string s;
    for (std::uint64_t w : words) {
        std::uint8_t b[8];
        KRVD::PutU64(b, w);
        s.append(reinterpret_cast<char*>(b), 8);
    }
    return s;
}

TEST_F(StorageTest, PersistWritesRecordsInStreamOrder) {
    KRVD::LegacyCache seq;
    ASSERT_FALSE(Store(seq, 100, 100));
    ASSERT_FALSE(Store(seq, 0, 50));
    std::ostringstream os;
    KRVD::IndexHeader h;
    ASSERT_FALSE(seq.Persist(os, h));
    EXPECT_EQ(h.record_count, 2u);
    // Three words a record: stream start, file position, length. The range [0, 50) arrived second
    // and lies at file offset 100, yet is written first.
    EXPECT_EQ(os.str(), Bytes({0, 100, 50, 100, 0, 100}));
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "LegacyCache Persist() successful."));

    KRVD::SparseCache sparse;
    ASSERT_FALSE(sparse.Reserve(300, 7));
    ASSERT_FALSE(sparse.Reserve(0, 10));
    std::ostringstream os2;
    ASSERT_FALSE(sparse.Persist(os2, h));
    EXPECT_EQ(h.record_count, 2u);
    // Two words a run, start and length, since the file position is the stream position.
    EXPECT_EQ(os2.str(), Bytes({0, 10, 300, 7}));

    KRVD::SparseCache empty;
    std::ostringstream os3;
    // A leftover count must be replaced by 0; a later load trusts this number for how many records
    // to read.
    h.record_count = 9;
    ASSERT_FALSE(empty.Persist(os3, h));
    EXPECT_EQ(h.record_count, 0u);
    EXPECT_TRUE(os3.str().empty());
    EXPECT_TRUE(log.Contains("SparseCache Persist() successful."));
}

TEST_F(StorageTest, PersistIntoAFailingStream) {
    KRVD::LegacyCache seq;
    ASSERT_FALSE(Store(seq, 0, 50));
    std::ostringstream os;
    // The stream is broken before the call, so the first write already fails.
    os.setstate(std::ios::badbit);
    KRVD::IndexHeader h;
    h.record_count = 77;
    EXPECT_EQ(seq.Persist(os, h), error_code(KRVD::CacheWriteError));
    // The count is left as the caller set it when the records could not be written.
    EXPECT_EQ(h.record_count, 77u);
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "LegacyCache Persist() failed."));
}

TEST_F(StorageTest, UnPersistTable) {
    struct Case {
        bool legacy;
        std::string records;
        std::uint64_t count;
        bool ok;
        std::size_t entries;
    };
    const std::uint64_t top = ~0ull;
    // Columns are the strategy, the record bytes, the count given in the header, whether the load
    // succeeds, and the entries held afterwards. A failed load leaves nothing, even when good
    // records came before the bad one: {0, 0, 100} with a count of 2 ends with 0 entries.
    const Case cases[] = {
        {true, Bytes({0, 0, 100, 500, 100, 20}), 2, true, 2},
        {true, Bytes({0, 0, 100}), 2, false, 0},             // fewer than counted
        {true, Bytes({0, 0, 100, 0, 100, 50}), 2, true, 1},  // same key: first stays
        {true, Bytes({top - 5, 0, 10}), 1, false, 0},        // stream end wraps
        {true, Bytes({0, static_cast<std::uint64_t>(-8), 10}), 1, false,
         0},                                             // negative file offset
        {true, Bytes({0, 0, 0}), 1, false, 0},           // empty record
        {false, Bytes({0, 100, 100, 50}), 2, true, 1},   // adjacent runs merge
        {false, Bytes({0, 100, 50, 100}), 2, false, 0},  // overlap
        {false, Bytes({0, 100}), 3, false, 0},
        {false, Bytes({top - 5, 10}), 1, false, 0},
        {false, Bytes({5, 0}), 1, false, 0},
    };
    for (const Case& c : cases) {
        std::istringstream is(c.records);
        KRVD::IndexHeader h;
        h.record_count = c.count;
        if (c.legacy) {
            KRVD::LegacyCache s;
            EXPECT_EQ(!s.UnPersist(is, h), c.ok);
            EXPECT_EQ(s.Records().size(), c.entries);
        } else {
            KRVD::SparseCache s;
            EXPECT_EQ(!s.UnPersist(is, h), c.ok);
            EXPECT_EQ(s.Runs().size(), c.entries);
        }
    }
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning, "UnPersist() failed. Empty cache."));
    // Every row that loads has a count of 2 in its header, so the 1 in this message is the number
    // of entries left after a repeated key or a merge.
    EXPECT_TRUE(log.Contains("Successfully re-loaded 1 index records."));
}

TEST_F(StorageTest, UnPersistRebuildsTheWritePosition) {
    KRVD::LegacyCache s;
    std::istringstream is(Bytes({0, 300, 100, 500, 0, 20}));
    KRVD::IndexHeader h;
    h.record_count = 2;
    ASSERT_FALSE(s.UnPersist(is, h));
    // Neither these records nor this header carry a write position, so it is worked out as the
    // furthest file end: 300 + 100 = 400 against 0 + 20 = 20. Taking the last record's end would
    // let the next store overwrite live data.
    EXPECT_EQ(s.write_position(), 400);
    ASSERT_FALSE(Store(s, 1000, 10));
    EXPECT_EQ(s.Records().at(1000).fP, 400);
}

TEST(IndexHeader, Layout) {
    KRVD::IndexHeader h;
    h.magic = KRVD::IndexHeader::Magic;
    h.record_count = 3;
    h.storage_mode = 1;
    // Two different bytes make the byte order visible: the low byte 2 comes first, then 1.
    h.stream_length = 0x0102;
    std::uint8_t b[32];
    h.Encode(b);
    const std::uint8_t expected[32] = {'n', 'v', 'r', 'k', 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                                       1,   0,   0,   0,   0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
    // Comparing with bytes written out by hand catches a mistake that Encode and Decode share,
    // which a round trip alone would hide. The count starts at byte 8, the mode at 16 and the
    // stream length at 24.
    EXPECT_EQ(0, std::memcmp(b, expected, 32));
    const auto back = KRVD::IndexHeader::Decode(b);
    EXPECT_EQ(back.magic, h.magic);
    // The test never sets the layout, so the value comes from the header's own default.
    EXPECT_EQ(back.layout, KRVD::IndexHeader::CurrentLayout);
    EXPECT_EQ(back.record_count, 3u);
    EXPECT_EQ(back.storage_mode, 1u);
    EXPECT_EQ(back.stream_length, 0x0102u);
}

}  // namespace
