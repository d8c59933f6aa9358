// The data files as the file system and independent tools see them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "protocols/stashd/krvd_error.h"
#include "stashd/tests/media_cache_fixture.h"

namespace {

namespace fs = boost::filesystem;
using KRVD::testing::DataFor;
using KRVD::testing::ReadFile;

// Runs du through the shell and reads the number its output starts with: allocated space, or the
// length including holes when apparent is set. The path goes in single quotes, so it must not
// contain one. Returns 0 when the pipe cannot be opened or no number comes back.
std::uint64_t Du(const fs::path& p, bool apparent) {
    const std::string cmd = std::string("du --block-size=1 ") +
                            (apparent ? "--apparent-size " : "") + "'" + p.string() + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return 0;
    unsigned long long n = 0;
    if (std::fscanf(f, "%llu", &n) != 1) n = 0;
    ::pclose(f);
    return n;
}

class StorageFilesTest : public KRVD::testing::MediaCacheFixture {};

TEST_F(StorageFilesTest, SparseRangesAtZeroAndOneGibibyteLeaveAHole) {
    auto settings = Settings();
    settings.high_water_mb = 100000;
    KRVD::MediaCache c;
    c.Initialise(settings);
    const std::uint64_t far = 1ull << 30;
    // The far range goes first, so this store alone stretches the file to 2^30 + 262144 =
    // 1074003968 bytes and the next one lands in front of it.
    Store(c, "http://h/big.ts", far, 256 * 1024);
    Store(c, "http://h/big.ts", 0, 100 * 1000);
    const fs::path dat = dir.path() / "SC_0" / "SC_0_0.dat";
    struct stat st {};
    ASSERT_EQ(::stat(dat.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), far + 256 * 1024);
    // st_blocks counts units of 512 bytes. Only 262144 + 100000 = 362144 bytes were written, so 8
    // MiB leaves ample room for block rounding but none for a filled gap.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 8ull << 20);
    EXPECT_EQ(Du(dat, true), far + 256 * 1024);
    EXPECT_LT(Du(dat, false), 8ull << 20);

    for (const auto& [offset, count] :
         {std::pair<std::uint64_t, std::uint64_t>{far, 256 * 1024}, {0, 100 * 1000}}) {
        KRVD::ReplyBuffer out(1);
        ASSERT_FALSE(c.HandleFetch("http://h/big.ts", offset, count, out));
        const auto expected = DataFor(offset, count);
        ASSERT_EQ(out.length(), count);
        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), count)) << offset;
    }
    // The hole is not cached.
    KRVD::ReplyBuffer out(1);
    // Offset 2^29 lies within the file's length, and a plain read there would give zeros. The
    // answer must come from the record of stored ranges, not from the file size.
    EXPECT_EQ(c.HandleFetch("http://h/big.ts", far / 2, 10, out),
              boost::system::error_code(KRVD::SegmentNotFound));
}

TEST_F(StorageFilesTest, SequentialRangesLieBackToBackInArrivalOrder) {
    auto settings = Settings();
    settings.storage_mode = 0;
    KRVD::MediaCache c;
    c.Initialise(settings);
    // File bytes 0..299 take the range at 2^30, 300..499 take [0, 200) and 500..599 take [200,
    // 300).
    Store(c, "s", 1ull << 30, 300);
    Store(c, "s", 0, 200);
    Store(c, "s", 200, 100);
    const std::string dat = ReadFile(dir.path() / "SC_0" / "SC_0_0.dat");
    const auto a = DataFor(1ull << 30, 300), b = DataFor(0, 200), d = DataFor(200, 100);
    std::string expected(a.data(), a.data() + 300);
    expected.append(b.data(), b.data() + 200);
    expected.append(d.data(), d.data() + 100);
    EXPECT_EQ(dat, expected);
    ASSERT_FALSE(c.SaveMap());
    // One index record per discontiguous range; [0,200) and [200,300) grew one record.
    const std::string ndx = ReadFile(dir.path() / "SC_0" / "SC_0_0.ndx");
    using KRVD::testing::LE;
    // Records are stream start, file position and length: {0, 300, 300} comes before {2^30, 0,
    // 300}, in stream order although the far range arrived first. [0, 200) and [200, 300) can
    // share a record because they also touch in the file, at 500.
    EXPECT_EQ(ndx, std::string("nvrk") + KRVD::testing::CurrentLayout() + LE(2, 8) + LE(0, 2) +
                       LE(0, 14) + LE(600, 8) + LE(1700000000, 8) +
                       KRVD::testing::EmptyStreamRecord() + LE(0, 8) + LE(300, 8) + LE(300, 8) +
                       LE(1ull << 30, 8) + LE(0, 8) + LE(300, 8));
}

// Sessions on several threads with housekeeping in between: every byte stays where it was put.
class ConcurrentStorageTest : public KRVD::testing::MediaCacheFixture,
                              public ::testing::WithParamInterface<int> {};

TEST_P(ConcurrentStorageTest, RequestsAndHousekeepingKeepEveryByte) {
    auto settings = Settings();
    settings.storage_mode = GetParam();
    settings.high_water_mb = 100000;
    settings.stream_flush_delay_seconds = 0;
    // The housekeeping thread advances this while the cache may read it through settings.clock,
    // hence the atomic. It is captured by reference, so it is declared before both caches and
    // outlives them.
    std::atomic<std::int64_t> clock{1700000000};
    settings.clock = [&clock] { return clock.load(); };
    KRVD::MediaCache c;
    c.Initialise(settings);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread housekeeping([&] {
        while (!stop) {
            clock += 2;
            c.HeartBeat();
            c.Purge();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Threads start at keys 0, 7, 2, 9 and so on, and so meet on the same keys. One
                // thread repeats its pairs of key and block after 60 steps and sees half of the
                // 120; even and odd threads together cover them all.
                const std::string key = "k" + std::to_string((t * 7 + i) % 12);
                const std::uint64_t offset = static_cast<std::uint64_t>(i % 10) * 4096;
                auto data = DataFor(offset, 4096);
                const auto ec = c.HandleStore(key, offset, 4096, data);
                // The same key and range is stored many times over, so a duplicate answer is no
                // failure.
                if (ec && ec != boost::system::error_code(KRVD::DuplicateCacheID)) ++failures;
                KRVD::ReplyBuffer out(1);
                // A fetch that returns an error is not counted; wrong bytes or a wrong length are.
                if (!c.HandleFetch(key, offset, 4096, out)) {
                    const auto expected = DataFor(offset, 4096);
                    if (out.length() != 4096 || std::memcmp(out.data(), expected.data(), 4096) != 0)
                        ++failures;
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    // Set only after the workers are done, so housekeeping runs beside them to the end. It is
    // joined before the index is saved.
    stop = true;
    housekeeping.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_FALSE(c.SaveMap());
    KRVD::MediaCache again;
    again.Initialise(settings);
    for (int k = 0; k < 12; ++k) {
        for (std::uint64_t offset = 0; offset < 10 * 4096; offset += 4096) {
            KRVD::ReplyBuffer out(1);
            if (again.HandleFetch("k" + std::to_string(k), offset, 4096, out)) continue;
            const auto expected = DataFor(offset, 4096);
            EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), 4096)) << k << "@" << offset;
        }
    }
}

// One key that names streams of two lengths in turn: each store of the other length drops
// what was held, while fetches go on. Whatever a fetch finds is the bytes of one stream,
// and the whole is all of one stream, never a mix.
TEST_P(ConcurrentStorageTest, StreamsReplacedWhileFetchedNeverMix) {
    auto settings = Settings();
    settings.storage_mode = GetParam();
    settings.high_water_mb = 100000;
    KRVD::MediaCache c;
    c.Initialise(settings);
    const std::uint64_t lengths[] = {5000, 6000};
    auto version = [&](int v, std::uint64_t offset, std::uint64_t count) {
        // Version 1 is the pattern moved on by 77 bytes, so the two streams differ in content as
        // well as in length.
        auto b = DataFor(offset + static_cast<std::uint64_t>(v) * 77, count);
        return std::string(b.data(), b.data() + count);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int round = 0; round < 300; ++round) {
            const int v = round % 2;
            const std::string bytes = version(v, 0, lengths[v]);
            // The second attempt serves the case where the first ends in an error on meeting the
            // stream of the other length.
            for (int attempt = 0; attempt < 2; ++attempt) {
                KRVD::ReplyBuffer data(lengths[v]);
                std::memcpy(data.data(), bytes.data(), bytes.size());
                data.set_length(bytes.size());
                if (!c.HandleStore("k", 0, lengths[v], data, lengths[v])) break;
            }
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                KRVD::ReplyBuffer out(1);
                if (!c.HandleFetch("k", 0, 0, out)) {
                    const std::string got(out.data(), out.data() + out.length());
                    // Any length but 6000 is compared with version 0, so a partial stream fails on
                    // its size.
                    const int v = got.size() == lengths[1] ? 1 : 0;
                    if (got != version(v, 0, lengths[v])) ++failures;
                }
                if (!c.HandleFetch("k", 1000, 2000, out)) {
                    const std::string got(out.data(), out.data() + out.length());
                    // [1000, 3000) lies inside both streams, so either version is right, but the
                    // whole reply must come from one.
                    if (got != version(0, 1000, 2000) && got != version(1, 1000, 2000)) ++failures;
                }
            }
        });
    }
    writer.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures.load(), 0);
    KRVD::ReplyBuffer out(1);
    ASSERT_FALSE(c.HandleFetch("k", 0, 0, out));
    // Round 299 is the last and is odd, so version 1 with its 6000 bytes must remain.
    EXPECT_EQ(std::string(out.data(), out.data() + out.length()), version(1, 0, lengths[1]));
}

INSTANTIATE_TEST_SUITE_P(BothModes, ConcurrentStorageTest, ::testing::Values(0, 1));

}  // namespace
