#include "stashd/media_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "protocols/stashd/krvd_error.h"
#include "stashd/tests/media_cache_fixture.h"

namespace {

namespace fs = boost::filesystem;
using boost::system::error_code;
using KRVD::CacheID;
using KRVD::testing::DataFor;

class MediaCacheTest : public KRVD::testing::MediaCacheFixture {};

TEST_F(MediaCacheTest, NumbersAreHandedOutLowestFirst) {
    auto c = Start();
    KRVD::ReplyBuffer out(1);
    // A store for a key never stored creates an entry with a new number.
    for (int i = 0; i < 51; ++i) Store(*c, "k" + std::to_string(100 + i), 0, 1);
    auto dir = c->Snapshot();
    EXPECT_EQ(CacheID(dir.at("k100").record->cache_id).Text(), "(0,0)");
    EXPECT_EQ(CacheID(dir.at("k150").record->cache_id).Text(), "(1,0)");
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Created new SegmentCache (0,0)@ "));
    dir.clear();
    Unplug(*c);
    ASSERT_FALSE(c->DropCache("k103"));
    EXPECT_FALSE(c->IdInUse(CacheID::FromParts(0, 3)));
    Store(*c, "new", 0, 1);
    EXPECT_EQ(CacheID(c->Snapshot().at("new").record->cache_id).Text(), "(0,3)");
}

// A fetch of a stream never stored, or a store of no bytes, leaves no entry, number or
// file: nothing that the directory would keep, count as empty and never purge.
TEST_F(MediaCacheTest, AMissOrAnEmptyStoreOfANewStreamLeavesNothing) {
    auto c = Start();
    KRVD::ReplyBuffer out(1);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(c->HandleFetch("miss" + std::to_string(i), 0, 10, out),
                  error_code(KRVD::SegmentNotFound));
        EXPECT_EQ(c->HandleFetch("miss" + std::to_string(i), 0, 0, out),
                  error_code(KRVD::SegmentNotFound));
    }
    auto none = DataFor(0, 0);
    EXPECT_FALSE(c->HandleStore("empty", 0, 0, none));
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_FALSE(log.Contains(KRVD::Severity::info, "Created new SegmentCache"));
    for (fs::directory_iterator it(dir.path()), end; it != end; ++it)
        EXPECT_NE(it->path().filename().string().rfind("SC_", 0), 0u) << it->path();
    // The first stored stream takes the first number: the misses took none.
    Store(*c, "kept", 0, 10);
    EXPECT_EQ(CacheID(c->Snapshot().at("kept").record->cache_id).Text(), "(0,0)");
    EXPECT_FALSE(c->HandleFetch("kept", 0, 10, out));
    ASSERT_FALSE(c->SaveMap());
    EXPECT_EQ(fs::file_size(c->map_path()),
              KRVD::MediaCache::MapHeaderSize + KRVD::SIDMapRecord::BlockSize + 5);
}

// Empty caches an older server left (one per miss) are dropped with their files at start;
// the caches that hold bytes stay.
TEST_F(MediaCacheTest, CachesThatHoldNothingAreDroppedAtStart) {
    {
        auto c = Start();
        Store(*c, "kept", 0, 10);
        ASSERT_FALSE(c->SaveMap());
    }
    for (bool from_map : {true, false}) {
        SCOPED_TRACE(from_map ? "directory file" : "recovery");
        std::string map = KRVD::testing::LE(0x6B72766D, 4) + KRVD::testing::CurrentLayout() +
                          KRVD::testing::LE(4, 8) + std::string(16, '\0');
        const auto record = [&map, this](std::uint32_t id, std::uint64_t size,
                                         const std::string& key) {
            map += KRVD::testing::LE(id, 4) + KRVD::testing::LE(0, 4) + KRVD::testing::LE(size, 8) +
                   KRVD::testing::LE(now, 8) + KRVD::testing::LE(key.size() + 1, 8) + key + '\0';
        };
        record(0, 10, "kept");
        for (std::uint16_t lo = 1; lo <= 3; ++lo) {
            const std::string key = "empty" + std::to_string(lo);
            auto empty = KRVD::MakeSegmentCache(key, CacheID::FromParts(0, lo), dir.path(), 1, {});
            ASSERT_FALSE(empty->Initialise(false));
            ASSERT_FALSE(empty->Quieten());
            ASSERT_TRUE(fs::exists(empty->names().index_file));
            record(lo, 0, key);
        }
        if (from_map) {
            KRVD::testing::WriteFile(dir.path() / "Cache.map", map);
        } else {
            fs::remove(dir.path() / "Cache.map");
        }
        auto c = Start();
        const auto snapshot = c->Snapshot();
        ASSERT_EQ(snapshot.size(), 1u);
        EXPECT_EQ(snapshot.begin()->first, "kept");
        for (std::uint16_t lo = 1; lo <= 3; ++lo) {
            const KRVD::CacheFileNames names(dir.path(), CacheID::FromParts(0, lo));
            EXPECT_FALSE(fs::exists(names.index_file));
            EXPECT_FALSE(fs::exists(names.id_file));
            EXPECT_FALSE(fs::exists(names.data_file));
        }
        KRVD::ReplyBuffer out(1);
        EXPECT_FALSE(c->HandleFetch("kept", 0, 10, out));
        ASSERT_FALSE(c->SaveMap());
    }
}

TEST_F(MediaCacheTest, StoreAndFetchThroughTheDirectory) {
    auto c = Start();
    Store(*c, "http://h/a.ts", 4096, 1000);
    KRVD::ReplyBuffer out(1);
    ASSERT_FALSE(c->HandleFetch("http://h/a.ts", 4096, 1000, out));
    const auto expected = DataFor(4096, 1000);
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), 1000));
    EXPECT_EQ(out.length(), 1000u);
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::info,
                     "MediaCache returns 'Success' to STORE request (4096,1000) on Cache (0,0)"));
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::info,
                     "MediaCache returns 'Success' to LOAD request (4096,1000) on Cache (0,0)"));
    auto b = DataFor(0, 10);
    ASSERT_FALSE(c->HandleStore("http://h/a.ts", 0, 10, b));
    EXPECT_EQ(b.length(), 0u);  // the OK reply to a store carries no payload
}

// The flush delay is in seconds and so are the access times: a stream idle for longer
// than the delay is flushed at the next heartbeat (not after some 460 days).
TEST_F(MediaCacheTest, HeartBeatFlushesIdleStreamsAndUnplugsThemAtTheNext) {
    auto c = Start();
    Store(*c, "s", 0, 100);
    const fs::path index = dir.path() / "SC_0" / "SC_0_0.ndx";
    now += 40;  // exactly the delay: not idle yet
    c->HeartBeat();
    EXPECT_FALSE(fs::exists(index));
    EXPECT_EQ(c->Snapshot().at("s").record->idle.load(), 0);
    EXPECT_EQ(c->next_heartbeat(), static_cast<std::uint64_t>(now + 10));
    now += 1;
    c->HeartBeat();
    EXPECT_TRUE(fs::exists(index));
    EXPECT_TRUE(log.Contains(KRVD::Severity::info,
                             "Cache (0,0) has gone idle. It will be flushed to disk."));
    auto entry = c->Snapshot().at("s");
    EXPECT_EQ(entry.record->idle.load(), 1);
    EXPECT_TRUE(entry.cache);
    EXPECT_EQ(entry.record->byte_size.load(), 100u);
    entry = {};
    c->HeartBeat();
    EXPECT_FALSE(c->Snapshot().at("s").cache);
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Unplugging inactive cache (0,0)"));
    EXPECT_TRUE(log.Contains("Stream idle check: now=2023-Nov-14 22:"));

    // A request after that gets a new segment cache under the old number.
    KRVD::ReplyBuffer out(1);
    ASSERT_FALSE(c->HandleFetch("s", 0, 100, out));
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Activated existing SegmentCache (0,0) @"));
    EXPECT_EQ(c->Snapshot().at("s").record->idle.load(), 0);
}

// A stream that never rests still has its index saved once its oldest unsaved range is
// older than the flush delay, so a crash cannot lose more than that.
TEST_F(MediaCacheTest, HeartBeatSavesTheIndexOfABusyStream) {
    auto c = Start();
    const fs::path index = dir.path() / "SC_0" / "SC_0_0.ndx";
    std::uint64_t offset = 0;
    for (int second = 0; second <= 40; second += 5) {
        Store(*c, "busy", offset, 100);
        offset += 100;
        now += 5;
        c->HeartBeat();
        if (second < 35) {
            EXPECT_FALSE(fs::exists(index)) << second;
        }
    }
    ASSERT_TRUE(fs::exists(index));
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Cache (0,0) has unsaved ranges older than"));
    EXPECT_EQ(c->Snapshot().at("busy").record->idle.load(), 0);  // still busy, not flushed
    // What a restart after a kill finds: every range stored before that save.
    const std::uint64_t saved = offset;
    auto again = std::make_unique<KRVD::MediaCache>();
    again->Initialise(Settings());
    KRVD::ReplyBuffer out(1);
    EXPECT_FALSE(again->HandleFetch("busy", 0, saved, out));
    // Nothing new since: no second save.
    log.Clear();
    now += 100;
    Store(*c, "other", 0, 10);
    c->HeartBeat();
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Cache (0,0) has gone idle."));
    EXPECT_FALSE(log.Contains("Cache (0,0) has unsaved ranges"));
}

TEST_F(MediaCacheTest, TheEmptyKeyIsRefusedAndNeverEntered) {
    auto c = Start();
    auto b = DataFor(0, 10);
    EXPECT_EQ(c->HandleStore("", 0, 10, b), error_code(KRVD::MalformedCommand));
    KRVD::ReplyBuffer out(1);
    EXPECT_EQ(c->HandleFetch("", 0, 10, out), error_code(KRVD::MalformedCommand));
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_FALSE(c->IdInUse(CacheID::FromParts(0, 0)));
    ASSERT_FALSE(c->SaveMap());
    EXPECT_EQ(KRVD::testing::ReadFile(dir.path() / "Cache.map").size(), 32u);
}

// The purge that follows a heartbeat sees the sizes that heartbeat polled, not those of
// the poll before: otherwise a disk written steadily passes the high-water mark by two
// heartbeat periods of data before anything is dropped.
TEST_F(MediaCacheTest, HeartBeatCountsTheSizesItPollsAndLogsThePreviousTotal) {
    auto c = Start();
    Store(*c, "a", 0, 100);
    Store(*c, "b", 0, 50);
    c->HeartBeat();
    EXPECT_EQ(c->total_bytes(), 150u);
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::info, "Polled 2 active caches. Previous storage total was 0"));
    Store(*c, "b", 50, 25);
    c->HeartBeat();
    EXPECT_EQ(c->total_bytes(), 175u);
    EXPECT_TRUE(log.Contains(KRVD::Severity::info,
                             "Polled 2 active caches. Previous storage total was 150"));
}

// A flushed cache that a request holds, or used since its flush, is not let go.
TEST_F(MediaCacheTest, FlushedCacheInUseIsNotUnplugged) {
    auto c = Start();
    Store(*c, "s", 0, 100);
    now += 41;
    c->HeartBeat();
    auto held = c->Snapshot().at("s").cache;  // a request in progress
    c->HeartBeat();
    EXPECT_TRUE(c->Snapshot().at("s").cache);
    held.reset();
    now += 41;
    c->HeartBeat();
    c->HeartBeat();
    EXPECT_FALSE(c->Snapshot().at("s").cache);
}

TEST_F(MediaCacheTest, DropCacheResults) {
    auto c = Start();
    Store(*c, "busy", 0, 10);
    Store(*c, "idle", 0, 10);
    Unplug(*c);
    Store(*c, "busy", 10, 10);
    EXPECT_EQ(c->DropCache("busy"), error_code(KRVD::CacheIsNotIdle));
    EXPECT_TRUE(fs::exists(dir.path() / "SC_0" / "SC_0_0.dat"));
    EXPECT_EQ(c->DropCache("nothing"), error_code(KRVD::CacheDoesNotExist));
    ASSERT_FALSE(c->DropCache("idle"));
    for (const char* ext : {".ndx", ".id", ".dat"}) {
        EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / (std::string("SC_0_1") + ext)));
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "SC_0"));
    EXPECT_EQ(c->Snapshot().count("idle"), 0u);
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "DropCache() Cache 'busy' is no longer idle."));
    EXPECT_TRUE(log.Contains(KRVD::Severity::info,
                             "Dropping cache (0,1), access_time:1700000000, byte_size:10"));
}

TEST_F(MediaCacheTest, PurgeDropsOldestIdleCachesDownToTheLowWaterMark) {
    auto c = Start();  // high 2 MiB, low 1 MiB
    const std::uint64_t size = 600 * 1024;
    for (int i = 0; i < 5; ++i) {
        Store(*c, "k" + std::to_string(4 - i), 0, size);  // k4 oldest ... k0 newest
        now += 1;
    }
    c->HeartBeat();
    c->HeartBeat();
    EXPECT_EQ(c->total_bytes(), 5 * size);
    c->Purge();  // all active
    EXPECT_TRUE(log.Contains(KRVD::Severity::info,
                             "No idle caches to purge. Unable to recover space at this time."));
    EXPECT_EQ(c->Snapshot().size(), 5u);
    EXPECT_EQ(c->next_purge(), static_cast<std::uint64_t>(now + 30));

    Unplug(*c);
    c->Purge();
    // 3,000 KiB -> drop k4, k3, k2 -> 1,200 KiB is still above 1 MiB? 1,228,800 > 1,048,576: k1
    // too.
    auto d = c->Snapshot();
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d.count("k0"), 1u);
    EXPECT_EQ(c->total_bytes(), size);
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "5 idle caches."));
    EXPECT_TRUE(
        log.Contains("Cache Purge resulted in a total storage of 614400. Low water is 1048576"));
}

TEST_F(MediaCacheTest, PurgeStopsAtTheLowWaterMarkAndBelowTheHighMarkDoesNothing) {
    auto c = Start();
    const std::uint64_t size = 700 * 1024;
    for (int i = 0; i < 4; ++i) {
        Store(*c, "k" + std::to_string(i), 0, size);
        now += 1;
    }
    Unplug(*c);
    c->Purge();  // 2,800 KiB: drop k0 (2,100 KiB), k1 (1,400 KiB), k2 (700 KiB) and stop
    auto d = c->Snapshot();
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d.count("k3"), 1u);
    log.Clear();
    c->Purge();
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::info,
                     "Purge task found the cache under the high-water mark (716800 << 2097152)"));
}

// Fetches of a sparse stream read in parallel with each other and with stores of the same
// stream, and always see the bytes stored.
TEST_F(MediaCacheTest, FetchesRunAlongsideStoresOfTheSameStream) {
    auto c = Start();
    constexpr std::uint64_t kPiece = 4096;
    Store(*c, "s", 0, kPiece);
    std::atomic<std::uint64_t> stored{kPiece};
    std::atomic<bool> wrong{false};
    std::thread writer([&] {
        for (std::uint64_t o = kPiece; o < 64 * kPiece; o += kPiece) {
            auto b = DataFor(o, kPiece);
            if (c->HandleStore("s", o, kPiece, b)) wrong = true;
            stored = o + kPiece;
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            KRVD::ReplyBuffer out(1);
            for (int i = 0; i < 200; ++i) {
                const std::uint64_t end = stored.load();
                const std::uint64_t o = (static_cast<std::uint64_t>(i * 7 + r) * kPiece) % end;
                const std::uint64_t n = std::min<std::uint64_t>(end - o, 2 * kPiece);
                if (c->HandleFetch("s", o, n, out) ||
                    std::memcmp(out.data(), DataFor(o, n).data(), n) != 0) {
                    wrong = true;
                }
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_FALSE(wrong);
}

// With room for two caches' files, threads storing and fetching eight streams make caches
// close their files while others use them: every request is still answered right.
TEST_F(MediaCacheTest, CachesClosingTheirFilesUnderUseServeEveryRequest) {
    auto c = std::make_unique<KRVD::MediaCache>();
    KRVD::MediaCacheSettings settings = Settings();
    settings.max_open_caches = 2;
    c->Initialise(settings);
    constexpr std::uint64_t kPiece = 2048;
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            KRVD::ReplyBuffer out(1);
            for (int i = 0; i < 40; ++i) {
                const std::string key = "s" + std::to_string((i + t) % 8) + "-" + std::to_string(t);
                const std::uint64_t o = static_cast<std::uint64_t>(i / 8) * kPiece;
                auto b = DataFor(o, kPiece);
                if (c->HandleStore(key, o, kPiece, b) || c->HandleFetch(key, o, kPiece, out) ||
                    std::memcmp(out.data(), DataFor(o, kPiece).data(), kPiece) != 0) {
                    wrong = true;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(wrong);
    EXPECT_LE(c->ReleaseOpenFiles(), 2u);
}

}  // namespace
