/*
 * Runs a media cache over a temporary folder and checks that its directory, which ties a key to a
 * cache number, size and access time, outlives the server. SaveMap() flushes the caches and writes
 * Cache.map; the next start loads that file and deletes it, or, if it is missing or damaged,
 * rebuilds the directory from the SC_ folders. Tests make the files through the cache or write
 * their bytes by hand, then start a new cache on the folder and compare snapshot, log and files.
 * Expected times are exact because the clock moves only when a test moves it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "protocols/stashd/krvd_error.h"
#include "stashd/media_cache.h"
#include "stashd/tests/media_cache_fixture.h"

namespace {

namespace fs = boost::filesystem;
using boost::system::error_code;
using KRVD::CacheID;
using KRVD::testing::LE;
using KRVD::testing::ReadFile;
using KRVD::testing::WriteFile;

class MediaCacheMapTest : public KRVD::testing::MediaCacheFixture {
public:
    // Plain values copied out of the atomics, so that a row can be compared after its cache is
    // destroyed. Public because the operator== below stands outside the class.
    struct Row {
        std::uint32_t id;
        std::uint64_t size;
        std::uint64_t time;
        int idle;
        bool plugged;
    };

protected:
    std::map<std::string, Row> Rows(const KRVD::MediaCache& c) {
        std::map<std::string, Row> rows;
        for (const auto& [key, e] : c.Snapshot()) {
            rows[key] = {e.record->cache_id.load(), e.record->byte_size.load(),
                         e.record->access_time.load(), e.record->idle.load(),
                         static_cast<bool>(e.cache)};
        }
        return rows;
    }
    fs::path Map() const { return dir.path() / "Cache.map"; }
};

bool operator==(const MediaCacheMapTest::Row& a, const MediaCacheMapTest::Row& b) {
    return a.id == b.id && a.size == b.size && a.time == b.time && a.idle == b.idle &&
           a.plugged == b.plugged;
}

// The head is 32 bytes: magic 4, layout 4, record count 8, zeros 16.
std::string MapHead(std::uint64_t count) {
    return std::string("mvrk") + KRVD::testing::CurrentLayout() + LE(count, 8) + LE(0, 16);
}

// 32 fixed bytes, then the key with a zero byte that the length counts: "alpha" gives length 6 and
// a record of 38 bytes.
std::string MapRecord(std::uint32_t id, std::uint64_t size, std::uint64_t time,
                      const std::string& key) {
    return LE(id, 4) + LE(0, 4) + LE(size, 8) + LE(time, 8) + LE(key.size() + 1, 8) + key +
           std::string(1, '\0');
}

TEST_F(MediaCacheMapTest, EmptyFolderStartsEmptyAndWritesAnEmptyMap) {
    auto c = Start();
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning,
                             "Bad or missing cache map. Checking for existing cache data..."));
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_EQ(c->next_heartbeat(), static_cast<std::uint64_t>(now + 10));
    ASSERT_FALSE(c->SaveMap());
    EXPECT_EQ(ReadFile(Map()), MapHead(0));
    struct stat st {};
    ASSERT_EQ(::stat(Map().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    c.reset();
    // The first start has already logged the warning about the missing map; without this the next
    // check would find that old line.
    log.Clear();
    auto again = Start();
    EXPECT_FALSE(log.Contains("Bad or missing cache map"));
    EXPECT_TRUE(log.Contains(KRVD::Severity::info,
                             "Loaded 0 records from map file. Current cache size is 0"));
    EXPECT_FALSE(fs::exists(Map()));  // read once and deleted
}

TEST_F(MediaCacheMapTest, MapLayoutInKeyOrder) {
    auto c = Start();
    Store(*c, "zeta", 0, 10);
    now += 5;
    Store(*c, "alpha", 100, 20);
    ASSERT_FALSE(c->SaveMap());
    // Records go by key and not by number: "zeta" was stored first and got number 0, but "alpha"
    // with number 1 comes first.
    const std::string expected = MapHead(2) + MapRecord(0x00000001, 20, 1700000005, "alpha") +
                                 MapRecord(0x00000000, 10, 1700000000, "zeta");
    EXPECT_EQ(ReadFile(Map()), expected);
    for (const auto& [key, e] : c->Snapshot()) EXPECT_EQ(e.record->idle.load(), 1) << key;
    EXPECT_TRUE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx"));  // flushed by the save
}

TEST_F(MediaCacheMapTest, RestartWithTheMapRestoresTheDirectory) {
    auto c = Start();
    Store(*c, "a", 0, 100);
    Store(*c, "b", 0, 200);
    Store(*c, "c", 0, 300);
    Unplug(*c);
    ASSERT_FALSE(c->DropCache("b"));
    Store(*c, "d", 0, 400);  // takes the freed number (0,1)
    ASSERT_FALSE(c->SaveMap());
    auto before = Rows(*c);
    // An entry read at start has no open cache, so plugged is the one field that may differ from
    // before.
    for (auto& [k, r] : before) r.plugged = false;
    c.reset();

    auto again = Start();
    EXPECT_EQ(Rows(*again), before);
    EXPECT_EQ(again->total_bytes(), 800u);
    EXPECT_TRUE(again->IdInUse(CacheID::FromParts(0, 1)));
    EXPECT_FALSE(again->IdInUse(CacheID::FromParts(0, 3)));
    KRVD::ReplyBuffer out(1);
    ASSERT_FALSE(again->HandleFetch("d", 0, 400, out));
    EXPECT_EQ(out.length(), 400u);
}

TEST_F(MediaCacheMapTest, RestartWithoutTheMapRebuildsTheSameDirectory) {
    auto c = Start();
    for (int i = 0; i < 55; ++i) {
        // Sizes and times differ from one cache to the next, so that a mix-up would show. With 50
        // caches to a folder, i = 54 lands in (1,4) and holds 10 + 54 = 64 bytes.
        Store(*c, "http://h/s" + std::to_string(i) + ".ts", 0, 10 + i);
        now += 1;
    }
    // The save is needed for the indexes it flushes, which recovery reads; the map it writes is
    // deleted below.
    ASSERT_FALSE(c->SaveMap());
    auto before = Rows(*c);
    for (auto& [k, r] : before) r.plugged = false;
    c.reset();
    fs::remove(Map());

    auto again = Start();
    EXPECT_EQ(Rows(*again), before);
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Recovered 55 caches."));
    EXPECT_TRUE(again->IdInUse(CacheID::FromParts(1, 4)));
    KRVD::ReplyBuffer out(1);
    ASSERT_FALSE(again->HandleFetch("http://h/s54.ts", 0, 64, out));
}

TEST_F(MediaCacheMapTest, DamagedMapsLeadToRecovery) {
    struct Case {
        const char* what;
        std::string map;
    };
    // Each of these faults condemns the whole map, including records before the fault. Number 0x32
    // is 50, one past the last in a folder; a key length of 0 lacks even the zero byte; a length
    // of 2^40 is refused.
    const Case cases[] = {
        {"more records counted than present",
         MapHead(3) + MapRecord(0, 5, 1, "x") + MapRecord(1, 5, 1, "y")},
        {"other magic", std::string("MVRK") + MapHead(0).substr(4)},
        {"short head", MapHead(0).substr(0, 20)},
        {"key length beyond any id file",
         MapHead(1) + LE(0, 4) + LE(0, 4) + LE(5, 8) + LE(1, 8) + LE(1ull << 40, 8)},
        {"key length 0", MapHead(1) + LE(0, 4) + LE(0, 4) + LE(5, 8) + LE(1, 8) + LE(0, 8)},
        {"number naming no cache", MapHead(1) + MapRecord(0x00000032, 5, 1, "x")},
        {"same key twice", MapHead(2) + MapRecord(0, 5, 1, "x") + MapRecord(1, 5, 1, "x")},
        {"same number twice", MapHead(2) + MapRecord(0, 5, 1, "x") + MapRecord(0, 5, 1, "y")},
    };
    for (const Case& c : cases) {
        KRVD::testing::TempFolder d;
        // One real cache on disk, which recovery finds.
        {
            KRVD::MediaCacheSettings s = Settings();
            s.disk_folder = d.path();
            KRVD::MediaCache m;
            m.Initialise(s);
            auto b = KRVD::testing::DataFor(0, 7);
            ASSERT_FALSE(m.HandleStore("real", 0, 7, b));
            ASSERT_FALSE(m.SaveMap());
        }
        WriteFile(d.path() / "Cache.map", c.map);
        // The setup start warned about a missing map too, and its line would satisfy the check
        // below.
        log.Clear();
        KRVD::MediaCacheSettings s = Settings();
        s.disk_folder = d.path();
        KRVD::MediaCache m;
        m.Initialise(s);
        EXPECT_TRUE(log.Contains("Bad or missing cache map")) << c.what;
        auto snapshot = m.Snapshot();
        ASSERT_EQ(snapshot.size(), 1u) << c.what;
        EXPECT_EQ(snapshot.count("real"), 1u) << c.what;
        EXPECT_EQ(m.total_bytes(), 7u) << c.what;
        // Two of the maps name (0,1); a rejected map leaves no number taken.
        EXPECT_FALSE(m.IdInUse(CacheID::FromParts(0, 1))) << c.what;
        EXPECT_FALSE(fs::exists(d.path() / "Cache.map")) << c.what;
    }
}

TEST_F(MediaCacheMapTest, LoadMapOfACutRecordEmptiesTheDirectory) {
    auto c = Start();
    // 33 bytes are the 32 fixed ones and the "y"; the zero byte that the length of 2 promises is
    // missing. The whole record before it is taken back too, its number 3 included.
    std::istringstream in(MapHead(2) + MapRecord(3, 5, 1, "x") +
                          MapRecord(4, 5, 1, "y").substr(0, 33));
    EXPECT_EQ(c->LoadMap(in), error_code(KRVD::InvalidCacheMapFile));
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_FALSE(c->IdInUse(CacheID(3)));
    EXPECT_EQ(c->total_bytes(), 0u);
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "Failed to load cache directory."));
}

TEST_F(MediaCacheMapTest, PersistIntoAFailingStreamLeavesAZeroHead) {
    auto c = Start();
    Store(*c, "x", 0, 5);
    std::ostringstream out;
    // With badbit set beforehand the stream drops whatever is written, so the error has to come
    // from the stream's state.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(c->Persist(out), error_code(KRVD::CacheWriteError));
}

TEST_F(MediaCacheMapTest, MisplacedIndexIsDropped) {
    // The name SC_2_7 puts the cache in folder 2, but its files lie in SC_3. That disagreement
    // alone is enough to drop it.
    fs::create_directories(dir.path() / "SC_3");
    for (const char* ext : {".ndx", ".dat", ".id"})
        WriteFile(dir.path() / "SC_3" / (std::string("SC_2_7") + ext), "x");
    auto c = Start();
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::warning, "SegmentCache (2,7) is misplaced. Dropped it."));
    for (const char* ext : {".ndx", ".dat", ".id"}) {
        EXPECT_FALSE(fs::exists(dir.path() / "SC_3" / (std::string("SC_2_7") + ext))) << ext;
    }
    EXPECT_TRUE(c->Snapshot().empty());
}

TEST_F(MediaCacheMapTest, StrayEntriesAreSkippedAndTheServerStarts) {
    {
        auto c = Start();
        Store(*c, "keep", 0, 9);
        ASSERT_FALSE(c->SaveMap());
    }
    // Without the map the start has to walk the folders, which is where the stray names are met.
    // Names whose number fits no cache are logged and passed over; (0,3) is a possible number with
    // no id file, so its index is removed.
    fs::remove(Map());
    fs::create_directories(dir.path() / "SC_99999");
    WriteFile(dir.path() / "SC_99999" / "SC_99999_0.ndx", "x");
    WriteFile(dir.path() / "SC_4", "a file named like a cache folder");
    fs::create_directories(dir.path() / "SC_0x");
    WriteFile(dir.path() / "SC_0" / "SC_0_70000.ndx", "x");
    WriteFile(dir.path() / "SC_0" / "SC_0_3.ndx", "no id file: reads as bad");
    auto c = Start();
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning, "SC_99999: not a cache folder."));
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning, "SC_4: not a cache folder."));
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::warning, "SC_0_70000.ndx: its number names no cache."));
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::warning, "SegmentCache (0,3) reads as bad. Dropped it."));
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_3.ndx"));
    EXPECT_TRUE(fs::exists(dir.path() / "SC_4"));
    auto d = c->Snapshot();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.count("keep"), 1u);
}

TEST_F(MediaCacheMapTest, FilesOfCachesWithoutAnIndexAreRemovedAtRecovery) {
    {
        auto c = Start();
        Store(*c, "flushed", 0, 10);
        // Quieten() flushes this one cache and so gives it an index. The next one gets data and id
        // files but no index, and without that nothing tells which offsets its bytes belong to.
        ASSERT_FALSE(c->Snapshot().at("flushed").cache->Quieten());
        Store(*c, "crashed", 0, 20);  // never flushed: no index
    }                                 // no save: as after a crash
    fs::remove(Map());
    EXPECT_TRUE(fs::exists(dir.path() / "SC_0" / "SC_0_1.dat"));
    auto c = Start();
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_1.dat"));
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_1.id"));
    EXPECT_TRUE(fs::exists(dir.path() / "SC_0" / "SC_0_0.dat"));
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning, "SC_0_1.dat of a cache that has no index"));
    EXPECT_EQ(c->Snapshot().size(), 1u);
    EXPECT_EQ(c->total_bytes(), 10u);
}

TEST_F(MediaCacheMapTest, CacheWithAnInvalidIndexIsDroppedWithItsDataAtRecovery) {
    // An index cut short (as a write on a full disk left it) and one never finished.
    fs::create_directories(dir.path() / "SC_0");
    for (const std::string base : {"SC_0_0", "SC_0_1"}) {
        WriteFile(dir.path() / "SC_0" / (base + ".id"), base + std::string(1, '\0'));
        WriteFile(dir.path() / "SC_0" / (base + ".dat"), std::string(4096, 'd'));
    }
    WriteFile(dir.path() / "SC_0" / "SC_0_0.ndx", "");
    // The unfinished index carries the .new name, so (0,1) counts as a cache with no index, while
    // (0,0) has one that is empty. Both lose their data, and the .new file goes too.
    WriteFile(dir.path() / "SC_0" / "SC_0_1.ndx.new", "nvrk");
    auto c = Start();
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_EQ(c->total_bytes(), 0u);
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning,
                             "SegmentCache (0,0) has an invalid index. Dropped it."));
    for (const char* name :
         {"SC_0_0.dat", "SC_0_0.id", "SC_0_0.ndx", "SC_0_1.dat", "SC_0_1.ndx.new"})
        EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / name)) << name;
}

TEST_F(MediaCacheMapTest, SavesReplaceTheMapAndTheIndexWhole) {
    auto c = Start();
    Store(*c, "k", 0, 10);
    ASSERT_FALSE(c->SaveMap());
    const std::string index = ReadFile(dir.path() / "SC_0" / "SC_0_0.ndx");
    EXPECT_EQ(index.substr(0, 4), "nvrk");
    EXPECT_EQ(ReadFile(Map()).substr(0, 4), "mvrk");
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx.new"));
    EXPECT_FALSE(fs::exists(dir.path() / "Cache.map.new"));
    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "SC_0" / "SC_0_0.ndx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Map().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MediaCacheMapTest, AnEmptyKeyInTheMapOrInAnIdFileIsDropped) {
    fs::create_directories(dir.path() / "SC_0");
    for (const char* name : {"SC_0_0.id", "SC_0_0.dat", "SC_0_0.ndx"})
        WriteFile(dir.path() / "SC_0" / name, std::string(1, '\0'));
    // An empty key still has length 1 for its zero byte, so the record is well formed and just
    // this entry goes, with its files and its 5 bytes. A length of 0 would have condemned the
    // whole map.
    WriteFile(Map(), MapHead(2) + MapRecord(0, 5, 1, "") + MapRecord(1, 7, 2, "kept"));
    {
        auto c = Start();
        EXPECT_TRUE(log.Contains(KRVD::Severity::warning, "Dropped the map entry (0,0)"));
        auto d = c->Snapshot();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.count("kept"), 1u);
        EXPECT_EQ(c->total_bytes(), 7u);
        EXPECT_FALSE(c->IdInUse(CacheID::FromParts(0, 0)));
        EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.dat"));
    }
    // Recovery: an id file that holds only its zero byte names no stream.
    for (const char* name : {"SC_0_2.id", "SC_0_2.dat"})
        WriteFile(dir.path() / "SC_0" / name, std::string(1, '\0'));
    // The index is whole, a 48-byte head and a 32-byte stream record, so the drop comes from the
    // empty key. This start finds no map, since the one before read and deleted it.
    WriteFile(dir.path() / "SC_0" / "SC_0_2.ndx",
              std::string("nvrk") + KRVD::testing::CurrentLayout() + LE(0, 8) + LE(1, 2) +
                  LE(0, 14) + LE(0, 8) + LE(0, 8) + KRVD::testing::EmptyStreamRecord());
    auto c = Start();
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::warning, "SegmentCache (0,2) reads as bad. Dropped it."));
    // "kept" is gone as well: it was known from the map alone and has no files for recovery to
    // find.
    EXPECT_TRUE(c->Snapshot().empty());
}

TEST_F(MediaCacheMapTest, SecondCacheForOneKeyIsDroppedAtRecovery) {
    fs::create_directories(dir.path() / "SC_0");
    for (int lo : {0, 1}) {
        const std::string base = "SC_0_" + std::to_string(lo);
        // The explicit length of 5 keeps the zero byte, where a plain C string would end before
        // it.
        WriteFile(dir.path() / "SC_0" / (base + ".id"), std::string("same\0", 5));
        WriteFile(dir.path() / "SC_0" / (base + ".ndx"),
                  std::string("nvrk") + KRVD::testing::CurrentLayout() + LE(0, 8) + LE(1, 2) +
                      LE(0, 14) + LE(50, 8) + LE(9, 8) + KRVD::testing::EmptyStreamRecord());
        WriteFile(dir.path() / "SC_0" / (base + ".dat"), "");
    }
    auto c = Start();
    EXPECT_EQ(c->Snapshot().size(), 1u);
    // Both indexes claim 50 bytes; a total of 100 would mean the dropped one was still counted.
    EXPECT_EQ(c->total_bytes(), 50u);
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::warning, "repeats the key of another cache. Dropped it."));
    // The test does not fix which of the two stays, so it counts the survivors and names none.
    EXPECT_EQ(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx") +
                  fs::exists(dir.path() / "SC_0" / "SC_0_1.ndx"),
              1);
}

// After an upgrade: a map and indexes written by earlier versions (0 at byte 4: before
// held bytes were checked against their stream's length; 1: before the stream's record
// followed the head). The first holds 1000 bytes that the old range fault stored at a
// segment's offset of 600, the others bytes no validator ties to a version of their
// resource. The directory is rebuilt from the folders, every index checked: those caches
// go with their files, the current one stays, and the start says so in one line, not
// two or three per cache.
TEST_F(MediaCacheMapTest, AnUpgradeDropsTheCachesOfTheEarlierLayout) {
    {
        auto c = Start();
        Store(*c, "current", 0, 300);
        ASSERT_FALSE(c->SaveMap());
    }
    const fs::path folder = dir.path() / "SC_0";
    constexpr int kOld = 40;
    std::string map = MapRecord(0, 300, 1700000000, "current");
    for (int lo = 1; lo <= kOld; ++lo) {
        const std::string base = "SC_0_" + std::to_string(lo);
        const std::string key = "old" + std::to_string(lo);
        WriteFile(folder / (base + ".id"), key + std::string(1, '\0'));
        // lo % 2 alternates between layouts 0 and 1, twenty of each. The one segment covers 600 to
        // 1600, which is why the data file has 1600 bytes, and no stream record follows.
        WriteFile(folder / (base + ".ndx"), std::string("nvrk") + LE(lo % 2, 4) + LE(1, 8) +
                                                LE(1, 2) + LE(0, 14) + LE(1000, 8) +
                                                LE(1700000000, 8) + LE(600, 8) + LE(1000, 8));
        WriteFile(folder / (base + ".dat"), std::string(1600, 'o'));
        map += MapRecord(static_cast<std::uint32_t>(lo), 1000, 1700000000, key);
    }
    // The map counts 41 records, the current cache among them, but carries layout 1, so the start
    // turns to the folders instead.
    WriteFile(Map(), std::string("mvrk") + LE(1, 4) + LE(kOld + 1, 8) + LE(0, 16) + map);
    log.Clear();
    auto c = Start();
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning,
                             "Dropped 40 caches written by an earlier version of the server: "
                             "their bytes cannot be told from another version of their "
                             "resource, so each is fetched anew."))
        << log.All();
    // One warning in total also means that an old map is not reported as bad or missing.
    EXPECT_EQ(log.CountFrom(KRVD::Severity::warning), 1u) << log.All();
    const auto d = c->Snapshot();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.count("current"), 1u);
    EXPECT_EQ(c->total_bytes(), 300u);
    for (int lo = 1; lo <= kOld; ++lo) {
        for (const char* ext : {".id", ".ndx", ".dat"}) {
            const std::string name = "SC_0_" + std::to_string(lo) + ext;
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        }
    }
    KRVD::ReplyBuffer out(1);
    // Asks for the very range that the old index listed, so a hit would show that the cache had
    // survived.
    EXPECT_EQ(c->HandleFetch("old1", 600, 1000, out), error_code(KRVD::SegmentNotFound));
    ASSERT_FALSE(c->HandleFetch("current", 0, 300, out));
    EXPECT_EQ(out.length(), 300u);
    // The map written now is of the current layout and read as it is.
    ASSERT_FALSE(c->SaveMap());
    EXPECT_EQ(ReadFile(Map()).substr(0, 8), std::string("mvrk") + KRVD::testing::CurrentLayout());
    c.reset();
    log.Clear();
    Start();
    EXPECT_TRUE(log.Contains("Loaded 1 records from map file."));
}

TEST_F(MediaCacheMapTest, FirstPurgeRunsAtStart) {
    {
        auto c = Start();
        // 4 x 700 KiB is 2800 KiB, above the high mark of 2 MB. Purging runs down to the low mark
        // of 1 MB: two caches would still be 1400 KiB, so one is left.
        for (int i = 0; i < 4; ++i) Store(*c, "k" + std::to_string(i), 0, 700 * 1024);
        ASSERT_FALSE(c->SaveMap());
    }
    auto c = Start();
    EXPECT_EQ(c->Snapshot().size(), 1u);  // loaded entries are idle and unplugged: purged at once
}

}  // namespace
