#include "stashd/segment_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "protocols/stashd/stream_record.h"
#include "stashd/legacy_cache.h"
#include "stashd/refusal_log.h"
#include "stashd/sparse_cache.h"
#include "stashd/tests/log_capture.h"
#include "stashd/tests/temp_folder.h"

namespace {

namespace fs = boost::filesystem;
using boost::system::error_code;
using KRVD::testing::LogCapture;
using KRVD::testing::TempFolder;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes [offset, offset + count) of a stream; streams of another `version` differ in
// every byte.
KRVD::ReplyBuffer Data(std::uint64_t offset, std::uint64_t count, int version = 0) {
    KRVD::ReplyBuffer b(count);
    for (std::uint64_t i = 0; i < count; ++i)
        b.data()[i] = static_cast<std::uint8_t>((offset + i) * 7 + version * 101);
    b.set_length(count);
    return b;
}

std::string Text(const KRVD::ReplyBuffer& b) {
    return std::string(b.data(), b.data() + b.length());
}

std::string Words(std::initializer_list<std::uint64_t> words) {
    std::string s;
    for (std::uint64_t w : words) {
        std::uint8_t b[8];
        KRVD::PutU64(b, w);
        s.append(reinterpret_cast<char*>(b), 8);
    }
    return s;
}

// An index head; `layout` 0 is that of indexes written before held bytes were checked
// against the stream's length, 1 that of those written before the stream's record
// followed the head.
std::string Head(bool magic, std::uint64_t count, std::uint16_t mode,
                 std::uint64_t stream_length = 0,
                 std::uint32_t layout = KRVD::IndexHeader::CurrentLayout) {
    std::string h(32, '\0');
    if (magic) h.replace(0, 4, "nvrk");
    KRVD::PutU32(reinterpret_cast<std::uint8_t*>(&h[4]), layout);
    KRVD::PutU64(reinterpret_cast<std::uint8_t*>(&h[8]), count);
    KRVD::PutU16(reinterpret_cast<std::uint8_t*>(&h[16]), mode);
    KRVD::PutU64(reinterpret_cast<std::uint8_t*>(&h[24]), stream_length);
    return h;
}

// The stream record that follows an index's size and last use.
std::string RecordBlock(const KRVD::StreamRecord& record = {}) {
    std::vector<std::uint8_t> block;
    KRVD::AppendStreamRecord(record, block);
    return std::string(block.begin(), block.end());
}

class SegmentCacheTest : public ::testing::Test {
protected:
    void SetUp() override { KRVD::Refusals().Clear(); }
    std::shared_ptr<KRVD::SegmentCache> Make(std::string key, int mode = 1, KRVD::CacheID id = {}) {
        KRVD::SegmentCacheOptions o;
        o.clock = [this] { return now; };
        return KRVD::MakeSegmentCache(std::move(key), id, dir.path(), mode, o);
    }
    LogCapture log;
    TempFolder dir;
    std::int64_t now = 1700000000;
};

TEST_F(SegmentCacheTest, FirstStoreCreatesFolderIdAndDataFiles) {
    auto c = Make("http://h/seg.ts");
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0"));  // construction touches nothing
    ASSERT_FALSE(c->HandleStore("http://h/seg.ts", 4096, 1000, Data(4096, 1000)));
    EXPECT_TRUE(fs::is_directory(dir.path() / "SC_0"));
    EXPECT_EQ(ReadAll(dir.path() / "SC_0" / "SC_0_0.id"), std::string("http://h/seg.ts\0", 16));
    EXPECT_TRUE(fs::exists(dir.path() / "SC_0" / "SC_0_0.dat"));
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx"));
    EXPECT_EQ(c->byte_size(), 1000u);
    EXPECT_EQ(c->access_time(), now);
    EXPECT_TRUE(log.Contains(KRVD::Severity::info, "Create subcache directory "));
    // Keys and media are the server's own: files 0600 in a folder 0700.
    const std::pair<const char*, unsigned> modes[] = {
        {"SC_0_0.id", 0600u}, {"SC_0_0.dat", 0600u}, {"", 0700u}};
    for (const auto& [name, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / "SC_0" / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, mode) << name;
    }

    KRVD::ReplyBuffer out(8);
    now += 5;
    ASSERT_FALSE(c->HandleFetch("k", 4096, 1000, out));
    const auto expected = Data(4096, 1000);
    EXPECT_EQ(std::string(out.data(), out.data() + 1000),
              std::string(expected.data(), expected.data() + 1000));
    EXPECT_EQ(c->access_time(), now);
    EXPECT_EQ(c->HandleFetch("k", 0, 10, out), error_code(KRVD::SegmentNotFound));
}

TEST_F(SegmentCacheTest, LoggedKeysAreRedacted) {
    auto c = Make("https://u:pw@h/seg.ts?token=secret");
    ASSERT_FALSE(c->HandleStore("https://u:pw@h/seg.ts?token=secret", 0, 10, Data(0, 10)));
    EXPECT_TRUE(log.Contains("HandleStore( https://h/seg.ts?..., o=0, b=10) on cache (0,0)"));
    EXPECT_FALSE(log.Contains("secret"));
    EXPECT_FALSE(log.Contains("pw"));
}

TEST_F(SegmentCacheTest, EveryInitialisationRewritesTheIdFile) {
    ASSERT_FALSE(Make("key-a")->HandleStore("key-a", 0, 1, Data(0, 1)));
    WriteAll(dir.path() / "SC_0" / "SC_0_0.id", "garbage");
    ASSERT_FALSE(
        Make("key-a")->HandleFetch("key-a", 0, 1, *std::make_unique<KRVD::ReplyBuffer>(1)) ==
        error_code(KRVD::SegmentCacheDied));
    EXPECT_EQ(ReadAll(dir.path() / "SC_0" / "SC_0_0.id"), std::string("key-a\0", 6));
}

TEST_F(SegmentCacheTest, QuietenWritesTheIndexLayout) {
    struct Case {
        int mode;
        std::string records;
    };
    const Case cases[] = {{0, Words({100, 0, 50})}, {1, Words({100, 50})}};
    for (const Case& c : cases) {
        TempFolder d;
        KRVD::SegmentCacheOptions o;
        o.clock = [] { return 1234; };
        auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), c.mode, o);
        ASSERT_FALSE(cache->HandleStore("k", 100, 50, Data(100, 50)));
        ASSERT_FALSE(cache->Quieten());
        const std::string expected =
            Head(true, 1, c.mode) + Words({50, 1234}) + RecordBlock() + c.records;
        EXPECT_EQ(ReadAll(d.path() / "SC_0" / "SC_0_0.ndx"), expected) << c.mode;
        // Quieten may run again and rewrites the file from scratch.
        ASSERT_FALSE(cache->Quieten());
        EXPECT_EQ(ReadAll(d.path() / "SC_0" / "SC_0_0.ndx"), expected);
        // The stream's length, once a store tells it, stands at byte 24.
        ASSERT_FALSE(cache->HandleStore("k", 100, 50, Data(100, 50), 4000));
        ASSERT_FALSE(cache->Quieten());
        EXPECT_EQ(ReadAll(d.path() / "SC_0" / "SC_0_0.ndx"),
                  Head(true, 1, c.mode, 4000) + Words({50, 1234}) + RecordBlock() + c.records)
            << c.mode;
    }
}

TEST_F(SegmentCacheTest, QuietenBeforeUseWritesNothing) {
    fs::create_directories(dir.path() / "SC_0");
    WriteAll(dir.path() / "SC_0" / "SC_0_0.ndx", "keep me");
    auto c = Make("k");
    ASSERT_FALSE(c->Quieten());
    EXPECT_EQ(ReadAll(dir.path() / "SC_0" / "SC_0_0.ndx"), "keep me");
}

TEST_F(SegmentCacheTest, RestartLoadsTheIndexInBothModes) {
    for (int mode : {0, 1}) {
        TempFolder d;
        KRVD::SegmentCacheOptions o;
        o.clock = [] { return 77; };
        {
            auto c = KRVD::MakeSegmentCache("k", KRVD::CacheID::FromParts(1, 4), d.path(), mode, o);
            ASSERT_FALSE(c->HandleStore("k", 0, 100, Data(0, 100)));
            ASSERT_FALSE(c->HandleStore("k", 5000, 10, Data(5000, 10), 5010));
            ASSERT_FALSE(c->Quieten());
        }
        auto c = KRVD::MakeSegmentCache("k", KRVD::CacheID::FromParts(1, 4), d.path(), mode, o);
        KRVD::ReplyBuffer out(1);
        ASSERT_FALSE(c->HandleFetch("k", 5000, 10, out)) << mode;
        EXPECT_EQ(out.length(), 10u);
        EXPECT_EQ(out.data()[3], Data(5003, 1).data()[0]);
        EXPECT_EQ(c->byte_size(), 110u);
        EXPECT_EQ(c->stream_length(), 5010u);
        // The rest of the stream from 5000 is held; from 20 only up to 100 of 5010.
        ASSERT_FALSE(c->HandleFetch("k", 5000, 0, out));
        EXPECT_EQ(out.length(), 10u);
        EXPECT_EQ(c->HandleFetch("k", 20, 0, out), error_code(KRVD::SegmentNotFound));
        EXPECT_TRUE(fs::exists(d.path() / "SC_1" / "SC_1_4.ndx"));
    }
}

TEST_F(SegmentCacheTest, IndexOfTheOtherModeIsDroppedAtFirstUse) {
    {
        auto c = Make("k", 0);
        ASSERT_FALSE(c->HandleStore("k", 0, 100, Data(0, 100)));
        ASSERT_FALSE(c->Quieten());
    }
    auto c = Make("k", 1);
    KRVD::ReplyBuffer out(1);
    EXPECT_EQ(c->HandleFetch("k", 0, 100, out), error_code(KRVD::SegmentNotFound));
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx"));
    EXPECT_TRUE(
        log.Contains(KRVD::Severity::warning, "Dropped invalid 'ndx' data. Cache is now empty."));
}

TEST_F(SegmentCacheTest, IndexWithMissingRecordsIsDroppedWithTheDataItDescribed) {
    fs::create_directories(dir.path() / "SC_0");
    WriteAll(dir.path() / "SC_0" / "SC_0_0.ndx",
             Head(true, 3, 1) + Words({999, 55}) + RecordBlock() + Words({0, 10}));
    WriteAll(dir.path() / "SC_0" / "SC_0_0.dat", std::string(999, 'd'));
    auto c = Make("k", 1);
    KRVD::ReplyBuffer out(1);
    EXPECT_EQ(c->HandleFetch("k", 0, 10, out), error_code(KRVD::SegmentNotFound));
    // The bytes no index describes are gone, and so is their count.
    EXPECT_EQ(c->byte_size(), 0u);
    EXPECT_EQ(fs::file_size(dir.path() / "SC_0" / "SC_0_0.dat"), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx"));
}

TEST_F(SegmentCacheTest, IndexWithZeroMagicIsDropped) {
    fs::create_directories(dir.path() / "SC_0");
    WriteAll(dir.path() / "SC_0" / "SC_0_0.ndx", Head(false, 1, 1) + Words({10, 5, 0, 10}));
    auto c = Make("k", 1);
    KRVD::ReplyBuffer out(1);
    EXPECT_EQ(c->HandleFetch("k", 0, 10, out), error_code(KRVD::SegmentNotFound));
    EXPECT_EQ(c->byte_size(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx"));
}

// A fetch of the whole stream (length 0) is a hit only when the stream's length is known
// and one range holds all of it: a prefix stored from a byte range is never the whole.
TEST_F(SegmentCacheTest, TheWholeStreamIsServedOnlyWhenAllOfItIsHeld) {
    struct Store {
        std::uint64_t offset, size, stream_length;
    };
    struct Case {
        const char* name;
        std::vector<Store> stores;
        std::uint64_t whole;  // bytes a fetch of the whole gives; 0: a miss
        // Sequential storage never joins a range to the one stored after it.
        bool sparse_only = false;
    };
    const Case cases[] = {
        {"prefix of a known length", {{0, 600, 1000}}, 0},
        {"prefix, length unknown", {{0, 600, 0}}, 0},
        {"whole", {{0, 1000, 1000}}, 1000},
        {"prefix, then the whole", {{0, 600, 1000}, {0, 1000, 1000}}, 1000},
        {"two ranges that meet", {{600, 400, 1000}, {0, 600, 1000}}, 1000, true},
        {"ranges with a hole", {{0, 400, 1000}, {600, 400, 1000}}, 0},
        {"all bytes, length never told", {{0, 1000, 0}}, 0},
        {"longer than a fetch may be", {{0, 5000, 5000}}, 0},
    };
    for (int mode : {0, 1}) {
        for (const Case& c : cases) {
            TempFolder d;
            KRVD::SegmentCacheOptions o;
            o.max_fetch = 4096;
            auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, o);
            for (const Store& s : c.stores) {
                ASSERT_FALSE(cache->HandleStore("k", s.offset, s.size, Data(s.offset, s.size),
                                                s.stream_length))
                    << c.name;
            }
            KRVD::ReplyBuffer out(1);
            const error_code got = cache->HandleFetch("k", 0, 0, out);
            if (c.whole == 0 || (c.sparse_only && mode == 0)) {
                EXPECT_EQ(got, error_code(KRVD::SegmentNotFound)) << c.name << " mode " << mode;
                continue;
            }
            ASSERT_FALSE(got) << c.name << " mode " << mode;
            const auto expected = Data(0, c.whole);
            EXPECT_EQ(std::string(out.data(), out.data() + out.length()),
                      std::string(expected.data(), expected.data() + c.whole))
                << c.name << " mode " << mode;
        }
    }
}

// Held bytes against lengths told later. A told length that is absurd or does not hold
// its range refuses the store and changes nothing. One that contradicts what is held
// (another length, bytes held past it, or bytes stored past the length held) means the
// key names another stream: what was held is dropped and the store refused, so neither
// side is ever given as the whole. Each case then tells what a fetch of the whole gives.
TEST_F(SegmentCacheTest, HeldBytesAgainstALaterToldLength) {
    constexpr std::uint64_t kBound = std::uint64_t{1} << 48;
    struct Store {
        std::uint64_t offset, size, length;
        int version;  // of the stream whose bytes these are
        bool refused;
    };
    struct After {
        std::uint64_t held;   // byte_size
        std::uint64_t whole;  // bytes a fetch of the whole gives (of `version`); 0: a miss
        int version;
    };
    struct Case {
        const char* name;
        std::vector<Store> stores;
        After after;
        bool sparse_only = false;  // sequential storage never joins a range to the one after it
    };
    const Case cases[] = {
        {"a run without a length, then a shorter length told",
         {{0, 2000, 0, 0, false}, {0, 1000, 1000, 1, true}, {0, 1000, 1000, 1, false}},
         {1000, 1000, 1}},
        {"the old fault's run at a segment's offset, then the ranges",
         {{600, 1000, 0, 0, false},
          {0, 600, 1000, 1, true},
          {0, 600, 1000, 1, false},
          {600, 400, 1000, 1, false}},
         {1000, 1000, 1},
         true},
        {"a run within the length told later is kept",
         {{0, 600, 0, 0, false}, {600, 400, 1000, 0, false}},
         {1000, 1000, 0},
         true},
        {"a range's total equal to its end, then the true total",
         {{0, 500, 500, 0, false}, {500, 500, 1000, 0, true}},
         {0, 0, 0}},
        {"the true total, then a range's total equal to its end",
         {{500, 500, 1000, 0, false}, {0, 500, 500, 0, true}},
         {0, 0, 0}},
        {"the resource grows",
         {{0, 1000, 1000, 0, false}, {0, 1500, 1500, 1, true}, {0, 1500, 1500, 1, false}},
         {1500, 1500, 1}},
        {"the resource shrinks",
         {{0, 1000, 1000, 0, false}, {0, 700, 700, 1, true}, {0, 700, 700, 1, false}},
         {700, 700, 1}},
        {"bytes past the length held, none told",
         {{0, 1000, 1000, 0, false}, {1000, 1, 0, 0, true}},
         {0, 0, 0}},
        {"ranges that do not fit the length they tell change nothing",
         {{0, 600, 1000, 0, false},
          {900, 200, 1000, 0, true},
          {2000, 1, 1000, 0, true},
          {600, 400, 1000, 0, false}},
         {1000, 1000, 0}},
        {"a range without a length never joins those held under one",
         {{0, 600, 1000, 0, false}, {600, 400, 0, 0, true}},
         {600, 0, 0}},
        {"absurd lengths change nothing",
         {{0, 600, 1000, 0, false},
          {0, 10, std::uint64_t{1} << 63, 0, true},
          {0, 10, ~std::uint64_t{0}, 0, true},
          {0, 10, kBound + 1, 0, true},
          {600, 400, 1000, 0, false}},
         {1000, 1000, 0}},
        {"an absurd length first, then the true one",
         {{0, 10, std::uint64_t{1} << 63, 0, true}, {0, 1000, 1000, 0, false}},
         {1000, 1000, 0}},
        {"the longest length there may be", {{0, 10, kBound, 0, false}}, {10, 0, 0}},
    };
    for (int mode : {0, 1}) {
        for (const Case& c : cases) {
            if (c.sparse_only && mode == 0) continue;
            SCOPED_TRACE(std::string(c.name) + (mode ? " (sparse)" : " (sequential)"));
            TempFolder d;
            auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
            for (const Store& s : c.stores) {
                EXPECT_EQ(cache->HandleStore("k", s.offset, s.size,
                                             Data(s.offset, s.size, s.version), s.length),
                          s.refused ? error_code(KRVD::MalformedCommand) : error_code())
                    << s.offset << "+" << s.size << "/" << s.length;
            }
            EXPECT_EQ(cache->byte_size(), c.after.held);
            KRVD::ReplyBuffer out(1);
            const error_code got = cache->HandleFetch("k", 0, 0, out);
            if (c.after.whole == 0) {
                EXPECT_EQ(got, error_code(KRVD::SegmentNotFound));
                continue;
            }
            ASSERT_FALSE(got);
            EXPECT_EQ(Text(out), Text(Data(0, c.after.whole, c.after.version)));
        }
    }
}

KRVD::StreamRecord Version(const char* etag, const char* modified = "",
                           std::uint64_t fresh_until = 0) {
    KRVD::StreamRecord r;
    r.etag = etag;
    r.last_modified = modified;
    r.fresh_until = fresh_until;
    return r;
}

// Bytes stored under other validators than those held are of another version of the
// resource: what is held goes and the store starts the stream anew, whatever the lengths.
// The fetch of the whole then gives the last version's bytes, or a miss when it is not all
// held; a store of no bytes flagged as a renewal changes only the freshness of the version
// held. Bytes held already, and equal, under other validators are the held version (a copy
// of the same file, another server of a pool): it stays under the store's validators.
TEST_F(SegmentCacheTest, StoresOfAnotherVersionNeverJoinTheHeldOnes) {
    struct Store {
        std::uint64_t offset, size, length;
        KRVD::StreamRecord version;
        int bytes;  // which bytes: Data(..., bytes)
        bool refused = false;
    };
    struct Case {
        const char* name;
        std::vector<Store> stores;
        std::uint64_t held;   // byte_size afterwards
        std::uint64_t whole;  // bytes a fetch of the whole gives; 0: a miss
        int bytes;
        std::string etag;          // of the record held
        bool sparse_only = false;  // sequential storage never joins a range to the one after it
    };
    const auto a = Version("\"a\""), b = Version("\"b\""), none = Version("");
    const auto old_day = Version("", "Mon, 01 Jan 2024 00:00:00 GMT");
    const auto new_day = Version("", "Tue, 02 Jan 2024 00:00:00 GMT");
    const Case cases[] = {
        {"the same length, a new ETag",
         {{0, 1000, 1000, a, 0}, {0, 1000, 1000, b, 1}},
         1000,
         1000,
         1,
         "\"b\""},
        {"longer", {{0, 1000, 1000, a, 0}, {0, 1500, 1500, b, 1}}, 1500, 1500, 1, "\"b\""},
        {"shorter", {{0, 1000, 1000, a, 0}, {0, 600, 600, b, 1}}, 600, 600, 1, "\"b\""},
        {"a range of the new version leaves no old range to join",
         {{0, 1000, 1000, a, 0}, {500, 500, 1000, b, 1}},
         500,
         0,
         1,
         "\"b\""},
        {"then the rest of the new version joins it",
         {{0, 1000, 1000, a, 0}, {500, 500, 1000, b, 1}, {0, 500, 1000, b, 1}},
         1000,
         1000,
         1,
         "\"b\"",
         true},
        {"a new Last-Modified",
         {{0, 1000, 1000, old_day, 0}, {0, 1000, 1000, new_day, 1}},
         1000,
         1000,
         1,
         ""},
        {"validators where there were none",
         {{0, 1000, 1000, none, 0}, {0, 1000, 1000, a, 1}},
         1000,
         1000,
         1,
         "\"a\""},
        {"none where there were validators",
         {{0, 1000, 1000, a, 0}, {0, 1000, 1000, none, 1}},
         1000,
         1000,
         1,
         ""},
        {"the held bytes under a new ETag keep the held version under it",
         {{0, 1000, 1000, a, 0}, {0, 1000, 1000, b, 0}},
         1000,
         1000,
         0,
         "\"b\""},
        {"held bytes under another Last-Modified, then the rest under the earlier one",
         {{0, 500, 1000, a, 0}, {100, 300, 1000, new_day, 0}, {500, 500, 1000, a, 0}},
         1000,
         1000,
         0,
         "\"a\""},
        {"bytes not held under other validators start anew",
         {{0, 500, 1000, a, 0}, {500, 500, 1000, b, 0}},
         500,
         0,
         0,
         "\"b\""},
        {"the same version joins",
         {{0, 500, 1000, a, 0}, {500, 500, 1000, a, 0}},
         1000,
         1000,
         0,
         "\"a\""},
        {"no length over a known one is refused and keeps what is held",
         {{0, 500, 1000, a, 0}, {500, 500, 0, a, 0, true}},
         500,
         0,
         0,
         "\"a\""},
    };
    for (int mode : {0, 1}) {
        for (const Case& c : cases) {
            if (c.sparse_only && mode == 0) continue;
            SCOPED_TRACE(std::string(c.name) + (mode ? " (sparse)" : " (sequential)"));
            TempFolder d;
            auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
            for (const Store& st : c.stores) {
                EXPECT_EQ(
                    cache->HandleStore("k", st.offset, st.size, Data(st.offset, st.size, st.bytes),
                                       st.length, st.version),
                    st.refused ? error_code(KRVD::MalformedCommand) : error_code());
            }
            EXPECT_EQ(cache->byte_size(), c.held);
            EXPECT_EQ(cache->record().etag, c.etag);
            KRVD::ReplyBuffer out(1);
            KRVD::StreamRecord held;
            const error_code got = cache->HandleFetch("k", 0, 0, out, nullptr, &held);
            if (c.whole == 0) {
                EXPECT_EQ(got, error_code(KRVD::SegmentNotFound));
                continue;
            }
            ASSERT_FALSE(got);
            EXPECT_EQ(Text(out), Text(Data(0, c.whole, c.bytes)));
            EXPECT_EQ(held.etag, c.etag);
            EXPECT_EQ(held.length, c.whole);
        }
    }
}

// A fetch told the version its import confirmed gets only bytes of that version and
// length; untold, it gets the held bytes with their record. The record and a renewed
// freshness survive a restart.
TEST_F(SegmentCacheTest, FetchesToldAVersionGetOnlyItsBytes) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "sparse" : "sequential");
        TempFolder d;
        KRVD::SegmentCacheOptions o;
        o.clock = [] { return 1234; };
        auto version = Version("\"a\"", "Mon, 01 Jan 2024 00:00:00 GMT", 1700000100);
        {
            auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, o);
            ASSERT_FALSE(cache->HandleStore("k", 0, 1000, Data(0, 1000), 1000, version));
            struct Told {
                const char* what;
                KRVD::StreamRecord record;
                bool hit;
            };
            auto told = [&](const char* etag, std::uint64_t length, const char* modified) {
                KRVD::StreamRecord r = Version(etag, modified);
                r.length = length;
                r.flags = KRVD::RecordConfirmed;
                return r;
            };
            KRVD::StreamRecord unconfirmed = told("\"b\"", 999, "");
            unconfirmed.flags = 0;
            const Told cases[] = {
                {"the version held", told("\"a\"", 1000, version.last_modified.c_str()), true},
                {"its validators, the length not known",
                 told("\"a\"", 0, version.last_modified.c_str()), true},
                {"another ETag", told("\"b\"", 1000, version.last_modified.c_str()), false},
                {"another length", told("\"a\"", 1200, version.last_modified.c_str()), false},
                {"the ETag without the Last-Modified", told("\"a\"", 1000, ""), false},
                {"only a length", told("", 1000, ""), false},
                {"nothing confirmed", unconfirmed, true},
            };
            for (const Told& t : cases) {
                KRVD::ReplyBuffer out(1);
                KRVD::StreamRecord held;
                const error_code got = cache->HandleFetch("k", 100, 200, out, &t.record, &held);
                EXPECT_EQ(!got, t.hit) << t.what;
                if (!t.hit) continue;
                EXPECT_EQ(Text(out), Text(Data(100, 200))) << t.what;
                EXPECT_EQ(held.etag, version.etag) << t.what;
                EXPECT_EQ(held.last_modified, version.last_modified) << t.what;
                EXPECT_EQ(held.length, 1000u) << t.what;
                EXPECT_EQ(held.fresh_until, 1700000100u) << t.what;
            }
            // A renewal of another version changes nothing; of the held one, its freshness.
            KRVD::ReplyBuffer none(1);
            none.set_length(0);
            KRVD::StreamRecord renew = Version("\"b\"", "", 1700009999);
            renew.flags = KRVD::RecordFreshen;
            ASSERT_FALSE(cache->HandleStore("k", 0, 0, none, 0, renew));
            EXPECT_EQ(cache->record().fresh_until, 1700000100u);
            renew.etag = version.etag;
            renew.last_modified = version.last_modified;
            ASSERT_FALSE(cache->HandleStore("k", 0, 0, none, 0, renew));
            EXPECT_EQ(cache->record().fresh_until, 1700009999u);
            EXPECT_EQ(cache->byte_size(), 1000u);
            ASSERT_FALSE(cache->Quieten());
        }
        auto again = KRVD::MakeSegmentCache("k", {}, d.path(), mode, o);
        KRVD::ReplyBuffer out(1);
        ASSERT_FALSE(again->HandleFetch("k", 0, 0, out));
        EXPECT_EQ(Text(out), Text(Data(0, 1000)));
        const KRVD::StreamRecord held = again->record();
        EXPECT_EQ(held.etag, version.etag);
        EXPECT_EQ(held.last_modified, version.last_modified);
        EXPECT_EQ(held.fresh_until, 1700009999u);
        EXPECT_EQ(held.length, 1000u);
    }
}

// The same bytes under new validators (a copy of the file on its server, each server of a
// pool): the record takes the validators given last and keeps the earlier ones beside
// them, bounded, so that a client asks with all of them; fetches confirmed under any of
// them are hits, a renewal under one makes it the held one, the sets survive a restart,
// and other bytes under validators not kept still start the stream anew.
TEST_F(SegmentCacheTest, EqualBytesUnderNewValidatorsTeachTheHeldRecord) {
    auto confirmed = [](const char* etag) {
        KRVD::StreamRecord r = Version(etag);
        r.flags = KRVD::RecordConfirmed;
        return r;
    };
    auto etags = [](const KRVD::StreamRecord& r) {
        std::string all = r.etag;
        for (const auto& set : r.others) all += " " + set.etag;
        return all;
    };
    auto hit = [](KRVD::SegmentCache& cache, const KRVD::StreamRecord& told) {
        KRVD::ReplyBuffer out(1);
        return !cache.HandleFetch("k", 0, 1000, out, &told);
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "sparse" : "sequential");
        TempFolder d;
        {
            auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
            ASSERT_FALSE(cache->HandleStore("k", 0, 1000, Data(0, 1000), 1000, Version("\"a\"")));
            ASSERT_FALSE(cache->HandleStore("k", 0, 1000, Data(0, 1000), 1000, Version("\"b\"")));
            EXPECT_EQ(etags(cache->record()), "\"b\" \"a\"");
            EXPECT_EQ(cache->byte_size(), 1000u);
            EXPECT_TRUE(hit(*cache, confirmed("\"a\"")));
            EXPECT_TRUE(hit(*cache, confirmed("\"b\"")));
            EXPECT_FALSE(hit(*cache, confirmed("\"c\"")));
            // A fetch's answer carries every set.
            KRVD::ReplyBuffer out(1);
            KRVD::StreamRecord held;
            ASSERT_FALSE(cache->HandleFetch("k", 0, 0, out, nullptr, &held));
            std::vector<std::uint8_t> block;
            KRVD::AppendStreamRecord(held, block);
            const auto read = KRVD::ReadStreamRecord(block.data(), block.size());
            ASSERT_TRUE(read);
            EXPECT_EQ(etags(*read), "\"b\" \"a\"");
            // A 304 from the first server: its validators are the held ones again.
            KRVD::ReplyBuffer none(1);
            none.set_length(0);
            KRVD::StreamRecord renew = Version("\"a\"", "", 1700009999);
            renew.flags = KRVD::RecordFreshen;
            ASSERT_FALSE(cache->HandleStore("k", 0, 0, none, 0, renew));
            EXPECT_EQ(etags(cache->record()), "\"a\" \"b\"");
            EXPECT_EQ(cache->record().fresh_until, 1700009999u);
            // A renewal under validators never seen changes nothing.
            renew.etag = "\"z\"";
            ASSERT_FALSE(cache->HandleStore("k", 0, 0, none, 0, renew));
            EXPECT_EQ(etags(cache->record()), "\"a\" \"b\"");
            // Bounded: the oldest sets go. Sets "c", "d", ... come until the record is
            // full and one more: "b", seen before all of them, goes; "a" stays.
            std::vector<std::string> added;
            std::string expected;
            for (std::size_t i = 0; i < KRVD::MaxOtherValidators; ++i) {
                added.push_back("\"" + std::string(1, char('c' + i)) + "\"");
                ASSERT_FALSE(cache->HandleStore("k", 0, 1000, Data(0, 1000), 1000,
                                                Version(added.back().c_str())));
            }
            for (auto it = added.rbegin(); it != added.rend(); ++it)
                expected += (expected.empty() ? "" : " ") + *it;
            EXPECT_EQ(etags(cache->record()), expected + " \"a\"");
            EXPECT_EQ(cache->record().others.size(), KRVD::MaxOtherValidators);
            EXPECT_FALSE(hit(*cache, confirmed("\"b\"")));
            EXPECT_TRUE(hit(*cache, confirmed("\"a\"")));
            // A range stored under a set kept is of the held version, whatever bytes it
            // brings: those validators were shown to be these bytes'.
            ASSERT_FALSE(cache->HandleStore("k", 0, 500, Data(0, 500), 1000, Version("\"c\"")));
            expected = "\"c\"";
            for (auto it = added.rbegin(); it != added.rend(); ++it)
                if (*it != "\"c\"") expected += " " + *it;
            expected += " \"a\"";
            EXPECT_EQ(etags(cache->record()), expected);
            EXPECT_EQ(cache->byte_size(), 1000u);
            ASSERT_FALSE(cache->Quieten());
        }
        auto again = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
        EXPECT_TRUE(hit(*again, confirmed("\"d\"")));
        EXPECT_TRUE(hit(*again, confirmed("\"a\"")));
        std::string kept = "\"c\"";
        for (std::size_t i = KRVD::MaxOtherValidators; i-- > 1;)
            kept += " \"" + std::string(1, char('c' + i)) + "\"";
        EXPECT_EQ(etags(again->record()), kept + " \"a\"");
        // Other bytes under new validators: the resource changed; nothing earlier is kept.
        ASSERT_FALSE(
            again->HandleStore("k", 0, 1000, Data(0, 1000, 1), 1000, Version("\"other\"")));
        EXPECT_EQ(etags(again->record()), "\"other\"");
        EXPECT_FALSE(hit(*again, confirmed("\"c\"")));
        KRVD::ReplyBuffer out(1);
        ASSERT_FALSE(again->HandleFetch("k", 0, 0, out));
        EXPECT_EQ(Text(out), Text(Data(0, 1000, 1)));
    }
}

// A pool of a dozen servers taken in turn, each giving the same bytes validators of its
// own: once each has answered once, the renewal of each in turn (its 304) is of the held
// version, round after round and across a restart; the record stays within its bound.
TEST_F(SegmentCacheTest, EachServerOfAPoolTakenInTurnIsKnown) {
    constexpr int kServers = 12;
    auto set = [](int server) {
        return Version(("\"pool-" + std::to_string(server) + "\"").c_str(),
                       ("Mon, 01 Jan 2024 " + std::to_string(10 + server) + ":00:00 GMT").c_str());
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "sparse" : "sequential");
        TempFolder d;
        {
            auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
            for (int server = 0; server < kServers; ++server)
                ASSERT_FALSE(cache->HandleStore("k", 0, 1000, Data(0, 1000), 1000, set(server)));
            EXPECT_EQ(cache->record().others.size(), kServers - 1u);
            ASSERT_FALSE(cache->Quieten());
        }
        auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
        KRVD::ReplyBuffer none(1);
        none.set_length(0);
        for (int round = 0; round < 3; ++round) {
            for (int server = 0; server < kServers; ++server) {
                KRVD::StreamRecord renew = set(server);
                renew.fresh_until = 1700000000u + round * 100u + server;
                renew.flags = KRVD::RecordFreshen;
                ASSERT_FALSE(cache->HandleStore("k", 0, 0, none, 0, renew));
                const KRVD::StreamRecord held = cache->record();
                EXPECT_EQ(held.etag, renew.etag) << round << " " << server;
                EXPECT_EQ(held.fresh_until, renew.fresh_until) << round << " " << server;
                EXPECT_EQ(held.others.size(), kServers - 1u);
            }
        }
        // Past the bound the set seen longest ago goes.
        for (int server = kServers; server < 20; ++server)
            ASSERT_FALSE(cache->HandleStore("k", 0, 1000, Data(0, 1000), 1000, set(server)));
        const KRVD::StreamRecord held = cache->record();
        EXPECT_EQ(held.etag, set(19).etag);
        ASSERT_EQ(held.others.size(), KRVD::MaxOtherValidators);
        EXPECT_EQ(held.others.front().etag, set(18).etag);
        EXPECT_EQ(held.others.back().etag,
                  set(19 - static_cast<int>(KRVD::MaxOtherValidators)).etag);
        EXPECT_EQ(cache->byte_size(), 1000u);
    }
}

// A dropped stream takes its index file with it at once: after a crash no index can
// describe the bytes of the stream stored after it; the data file starts anew.
TEST_F(SegmentCacheTest, DroppedBytesLeaveNoIndexBehind) {
    for (int mode : {0, 1}) {
        TempFolder d;
        const fs::path folder = d.path() / "SC_0";
        {
            auto c = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
            ASSERT_FALSE(c->HandleStore("k", 0, 1000, Data(0, 1000), 1000));
            ASSERT_FALSE(c->Quieten());
            EXPECT_EQ(c->HandleStore("k", 0, 300, Data(0, 300, 1), 300),
                      error_code(KRVD::MalformedCommand));
            EXPECT_FALSE(fs::exists(folder / "SC_0_0.ndx")) << mode;
            ASSERT_FALSE(c->HandleStore("k", 100, 200, Data(100, 200, 1), 300));
            EXPECT_EQ(fs::file_size(folder / "SC_0_0.dat"), mode == 1 ? 300u : 200u);
            EXPECT_TRUE(log.Contains(KRVD::Severity::warning,
                                     "the length told contradicts what is held (length held "
                                     "1000, bytes held to 1000). What was held is dropped."));
        }  // no save: as after a crash
        auto again = KRVD::MakeSegmentCache("k", {}, d.path(), mode, {});
        KRVD::ReplyBuffer out(1);
        EXPECT_EQ(again->HandleFetch("k", 100, 200, out), error_code(KRVD::SegmentNotFound));
        EXPECT_EQ(again->HandleFetch("k", 0, 100, out), error_code(KRVD::SegmentNotFound));
    }
}

// Indexes that cannot be trusted are dropped with the bytes they describe at the first
// use: those of the earlier layout (written before held bytes were checked against the
// stream's length, the length at byte 24 or not), and any whose runs pass the length or
// whose length is past any real resource.
TEST_F(SegmentCacheTest, IndexesThatCannotBeTrustedAreDropped) {
    struct Case {
        const char* name;
        std::string index;
        bool kept;
    };
    // 1000 bytes stored at a segment's offset of 600 by the old range fault.
    const std::string old_run = Words({1000, 5}) + Words({600, 1000});
    const std::string run = Words({1000, 5}) + RecordBlock() + Words({600, 1000});
    KRVD::StreamRecord tagged;
    tagged.etag = "\"v1\"";
    tagged.fresh_until = 1700003600;
    const Case cases[] = {
        {"layout 0, no length", Head(true, 1, 1, 0, 0) + old_run, false},
        {"layout 0, a length", Head(true, 1, 1, 1600, 0) + old_run, false},
        {"layout 1, no record", Head(true, 1, 1, 1600, 1) + old_run, false},
        {"layout 1, a record", Head(true, 1, 1, 1600, 1) + run, false},
        {"runs past the length", Head(true, 1, 1, 1000) + run, false},
        {"a length past any resource", Head(true, 1, 1, (std::uint64_t{1} << 48) + 1) + run, false},
        {"no record", Head(true, 1, 1, 1600) + old_run, false},
        {"a record cut short",
         Head(true, 1, 1, 1600) + Words({1000, 5}) + RecordBlock(tagged).substr(0, 36), false},
        {"no length", Head(true, 1, 1) + run, true},
        {"a length holding the runs", Head(true, 1, 1, 1600) + run, true},
        {"validators and freshness",
         Head(true, 1, 1, 1600) + Words({1000, 5}) + RecordBlock(tagged) + Words({600, 1000}),
         true},
    };
    const auto bytes = Data(0, 1600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder d;
        fs::create_directories(d.path() / "SC_0");
        WriteAll(d.path() / "SC_0" / "SC_0_0.ndx", c.index);
        WriteAll(d.path() / "SC_0" / "SC_0_0.dat", Text(bytes));
        auto cache = KRVD::MakeSegmentCache("k", {}, d.path(), 1, {});
        KRVD::ReplyBuffer out(1);
        const error_code got = cache->HandleFetch("k", 600, 1000, out);
        if (c.kept) {
            ASSERT_FALSE(got);
            EXPECT_EQ(Text(out), Text(Data(600, 1000)));
            EXPECT_EQ(cache->byte_size(), 1000u);
            const KRVD::StreamRecord held = cache->record();
            const bool with_record = std::string(c.name) == "validators and freshness";
            EXPECT_EQ(held.etag, with_record ? tagged.etag : "");
            EXPECT_EQ(held.fresh_until, with_record ? tagged.fresh_until : 0u);
            continue;
        }
        EXPECT_EQ(got, error_code(KRVD::SegmentNotFound));
        EXPECT_EQ(cache->byte_size(), 0u);
        EXPECT_EQ(cache->stream_length(), 0u);
        EXPECT_FALSE(fs::exists(d.path() / "SC_0" / "SC_0_0.ndx"));
        EXPECT_EQ(fs::file_size(d.path() / "SC_0" / "SC_0_0.dat"), 0u);
    }
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning,
                             "Dropped 'ndx' data of an earlier version: its bytes cannot be told "
                             "from another version of their resource. Cache is now empty."));
}

TEST_F(SegmentCacheTest, StoreOfACachedRangeCountsNothing) {
    for (int mode : {0, 1}) {
        TempFolder d;
        auto c = KRVD::MakeSegmentCache("k", KRVD::CacheID::FromParts(0, 0), d.path(), mode, {});
        ASSERT_FALSE(c->HandleStore("k", 0, 100, Data(0, 100)));
        ASSERT_FALSE(c->HandleStore("k", 0, 100, Data(0, 100)));  // cached already
        ASSERT_FALSE(c->HandleStore("k", 10, 50, Data(10, 50)));  // inside a cached range
        EXPECT_EQ(c->byte_size(), 100u) << mode;
        ASSERT_FALSE(c->HandleStore("k", 100, 20, Data(100, 20)));
        EXPECT_EQ(c->byte_size(), 120u) << mode;
        if (mode == 1) {
            // Only what no run holds is written.
            ASSERT_FALSE(c->HandleStore("k", 50, 100, Data(50, 100)));
            EXPECT_EQ(c->byte_size(), 150u);
        }
    }
}

TEST_F(SegmentCacheTest, FailedQuietenMakesTheCacheBad) {
    auto c = Make("k");
    ASSERT_FALSE(c->HandleStore("k", 0, 10, Data(0, 10)));
    fs::create_directories(dir.path() / "SC_0" / "SC_0_0.ndx");  // index name taken by a folder
    EXPECT_EQ(c->Quieten(), error_code(KRVD::CacheWriteError));
    EXPECT_TRUE(c->bad());
    KRVD::ReplyBuffer out(1);
    EXPECT_EQ(c->HandleFetch("k", 0, 10, out), error_code(KRVD::SegmentCacheDied));
    EXPECT_EQ(c->HandleStore("k", 10, 10, Data(10, 10)), error_code(KRVD::SegmentCacheDied));
}

TEST_F(SegmentCacheTest, IndexNameTakenByAFolderAtInitialisation) {
    fs::create_directories(dir.path() / "SC_0" / "SC_0_0.ndx");
    auto c = Make("k");
    EXPECT_EQ(c->HandleStore("k", 0, 10, Data(0, 10)), error_code(KRVD::SegmentCacheDied));
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.ndx"));
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning, " is invalid."));
}

TEST_F(SegmentCacheTest, FileInPlaceOfTheFolder) {
    WriteAll(dir.path() / "SC_0", "not a folder");
    auto c = Make("k");
    EXPECT_EQ(c->HandleStore("k", 0, 10, Data(0, 10)), error_code(KRVD::SegmentCacheDied));
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0"));
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "Failed to open/create cache data file "));
    EXPECT_TRUE(c->bad());
}

TEST_F(SegmentCacheTest, ProbeCreatesNothing) {
    auto c = Make("");
    ASSERT_FALSE(c->Initialise(true));
    EXPECT_TRUE(c->bad());
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0"));
    EXPECT_TRUE(log.Contains(KRVD::Severity::warning, "ID file does not exist, or is too big."));

    fs::create_directories(dir.path() / "SC_0");
    WriteAll(dir.path() / "SC_0" / "SC_0_0.id", std::string("the-key\0", 8));
    WriteAll(dir.path() / "SC_0" / "SC_0_0.ndx",
             Head(true, 1, 1) + Words({10, 99}) + RecordBlock() + Words({0, 10}));
    auto p = Make("");
    ASSERT_FALSE(p->Initialise(true));
    EXPECT_FALSE(p->bad());
    EXPECT_EQ(p->key(), "the-key");
    EXPECT_EQ(p->byte_size(), 10u);
    EXPECT_EQ(p->access_time(), 99);
    EXPECT_FALSE(fs::exists(dir.path() / "SC_0" / "SC_0_0.dat"));
}

TEST_F(SegmentCacheTest, ProbeIdFileBounds) {
    struct Case {
        std::string content;
        bool bad;
        std::string key;
    };
    const Case cases[] = {
        {std::string(32766, 'k') + std::string(1, '\0'), false, std::string(32766, 'k')},
        {std::string(32767, 'k') + std::string(1, '\0'), true, ""},
        {"no terminator", true, ""},
        {std::string("ab\0cd\0", 6), false, "ab"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        TempFolder d;
        fs::create_directories(d.path() / "SC_0");
        WriteAll(d.path() / "SC_0" / "SC_0_0.id", c.content);
        auto p = KRVD::MakeSegmentCache("", {}, d.path(), 1, {});
        ASSERT_FALSE(p->Initialise(true));
        EXPECT_EQ(p->bad(), c.bad) << c.content.size();
        EXPECT_EQ(p->key(), c.key);
    }
}

TEST(RemoveCacheFiles, RemovesAllThreeAndIgnoresMissingOnes) {
    TempFolder d;
    for (const char* n : {"SC_0_1.ndx", "SC_0_1.dat", "SC_0_1.id", "SC_0_2.dat"})
        WriteAll(d.path() / n, "x");
    KRVD::RemoveCacheFiles(d.path() / "SC_0_1.ndx");
    EXPECT_FALSE(fs::exists(d.path() / "SC_0_1.ndx"));
    EXPECT_FALSE(fs::exists(d.path() / "SC_0_1.dat"));
    EXPECT_FALSE(fs::exists(d.path() / "SC_0_1.id"));
    EXPECT_TRUE(fs::exists(d.path() / "SC_0_2.dat"));
    KRVD::RemoveCacheFiles(d.path() / "SC_0_9.ndx");
}

}  // namespace
