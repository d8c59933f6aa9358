// The disk cache: instance folders claimed per process, one owner-only file per URL,
// contiguous ranges merged, and nothing left behind at close.
#include "importer/net/http_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/net/curl_downloader.h"
#include "importer/net/property_bag.h"
#include "importer/net/tests/web_fixture.h"
#include "platform/os/cache_file.h"
#include "platform/os/file_io.h"
#include "protocols/stashd/stream_record.h"

namespace {

namespace fs = std::filesystem;

class DiskCache : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-httpcache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("KELIX_TEST_CACHE_ROOT", root_.c_str(), 1);
        pool_ = TK::StreamBufferPool_Impl::Create();
        ASSERT_TRUE(pool_->AddBuffers(16, 700, 1, 0));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    HLS::CountedRef<HLS::Segment_Impl> Range(const std::string& url, std::uint64_t offset,
                                             std::uint64_t length, bool fill = true) {
        HLS::CountedRef<HLS::Segment_Impl> segment(new HLS::Segment_Impl());
        segment->SetURI(url);
        segment->range_offset = offset;
        segment->range_length = length;
        if (fill) {
            auto buffer = TK::StreamBuffer_Impl::Construct();
            EXPECT_TRUE(buffer->Allocate(length, 1, 0));
            for (std::uint64_t i = 0; i < length; ++i)
                buffer->Data()[i] = static_cast<std::uint8_t>((offset + i) * 13);
            buffer->Commit(length);
            segment->AddChunk(buffer, static_cast<std::uint32_t>(length));
        }
        return segment;
    }
    static std::vector<std::uint8_t> Expected(std::uint64_t offset, std::uint64_t length) {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint64_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>((offset + i) * 13);
        return bytes;
    }
    static std::vector<std::uint8_t> Held(HLS::Segment_Impl& segment) {
        std::vector<std::uint8_t> bytes(segment.ByteCount());
        if (!bytes.empty())
            segment.sample.Peek()->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return bytes;
    }
    static int Mode(const fs::path& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }

    std::string root_;
    TK::StreamBufferPool_Impl::Handle pool_;
};

TEST_F(DiskCache, ContiguousRangesMergeAndAnInnerRangeIsReadFromItsPlace) {
    HLS::HttpCache cache;
    ASSERT_EQ(cache.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/./Cache", u"Importer", 10),
              HLS::kCacheSuccess);
    EXPECT_EQ(cache.Folder(), root_ + "/Cache/Importer00");
    const std::string url = "http://Host/Media/Seg.ts";
    EXPECT_EQ(cache.Get(*Range(url, 0, 1000, false)), HLS::kCacheMiss);
    ASSERT_EQ(cache.Put(*Range(url, 0, 1000)), HLS::kCacheSuccess);
    // The host names one server in any case; the path keeps its own.
    ASSERT_EQ(cache.Put(*Range("http://host/Media/Seg.ts", 1000, 1000)), HLS::kCacheSuccess);
    HLS::SegmentCache* file = cache.FileFor(url);
    ASSERT_NE(file, nullptr);
    auto index = file->Index();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].length, 2000);
    EXPECT_EQ(Mode(file->Path()), 0600);
    EXPECT_EQ(Mode(cache.Folder() + "/.lock"), 0600);
    EXPECT_EQ(fs::path(file->Path()).filename(), "Cache_1");

    auto inner = Range(url, 500, 1000, false);
    ASSERT_EQ(cache.Get(*inner), HLS::kCacheSuccess);
    EXPECT_EQ(Held(*inner), Expected(500, 1000));
    EXPECT_EQ(pool_->FreeCount(), 14u);  // two 700-byte buffers hold the 1000 bytes

    // The same start again writes nothing; past every entry, or unranged: a miss.
    ASSERT_EQ(cache.Put(*Range(url, 1000, 500)), HLS::kCacheSuccess);
    EXPECT_EQ(file->EndOfData(), 2000);
    EXPECT_EQ(cache.Get(*Range(url, 1500, 501, false)), HLS::kCacheMiss);
    EXPECT_EQ(cache.Get(*Range(url, 0, 0, false)), HLS::kCacheMiss);
    // A gap makes a second entry; a range inside a stored one writes nothing.
    ASSERT_EQ(cache.Put(*Range(url, 3000, 100)), HLS::kCacheSuccess);
    ASSERT_EQ(cache.Put(*Range(url, 100, 50)), HLS::kCacheSuccess);
    EXPECT_EQ(file->Index().size(), 2u);
    EXPECT_EQ(file->EndOfData(), 2100);
    auto late = Range(url, 3010, 90, false);
    ASSERT_EQ(cache.Get(*late), HLS::kCacheSuccess);
    EXPECT_EQ(Held(*late), Expected(3010, 90));
    // Kept as it stands: a range before every stored one is not stored.
    ASSERT_EQ(cache.Put(*Range("http://host/other.ts", 5000, 10)), HLS::kCacheSuccess);
    ASSERT_EQ(cache.Put(*Range("http://host/other.ts", 10, 10)), HLS::kCacheSuccess);
    EXPECT_EQ(cache.Get(*Range("http://host/other.ts", 10, 10, false)), HLS::kCacheMiss);
    EXPECT_EQ(fs::path(cache.FileFor("http://host/other.ts")->Path()).filename(), "Cache_2");
    // Segments marked not cacheable are not stored.
    auto private_segment = Range("http://host/private.ts", 0, 10);
    private_segment->cacheable = false;
    ASSERT_EQ(cache.Put(*private_segment), HLS::kCacheSuccess);
    EXPECT_EQ(cache.FileFor("http://host/private.ts"), nullptr);

    ASSERT_EQ(cache.Close(), HLS::kCacheSuccess);
    EXPECT_FALSE(cache.LockHeld());
    EXPECT_TRUE(fs::is_directory(root_ + "/Cache/Importer00"));
    EXPECT_TRUE(fs::is_empty(root_ + "/Cache/Importer00"));
}

// The whole resource is a hit only once its length is known and one entry holds all of
// it; a whole answer's bytes lie at 0 whatever offset its segment carries. An answer whose
// length contradicts what is kept (another length, entries past it, bytes past the end)
// empties the file and is not kept either; an absurd length is not kept.
TEST_F(DiskCache, TheWholeIsServedOnlyWhenAllOfItIsHeld) {
    struct Put {
        std::uint64_t offset, length;  // length 0: a whole answer of `kWhole` bytes
        std::uint64_t resource_length;
    };
    constexpr std::uint64_t kWhole = 1000;
    struct Case {
        const char* name;
        std::vector<Put> puts;
        bool whole_hit;
        std::uint64_t end_of_data;
    };
    const Case cases[] = {
        {"prefix range of a known length", {{0, 600, kWhole}}, false, 600},
        {"prefix range, length unknown", {{0, 600, 0}}, false, 600},
        {"whole answer", {{0, 0, kWhole}}, true, kWhole},
        {"whole answer of a segment with an offset", {{79900, 0, kWhole}}, true, kWhole},
        {"prefix, then the whole", {{0, 600, kWhole}, {0, 0, kWhole}}, true, 600 + kWhole},
        {"prefix, then its rest", {{0, 600, kWhole}, {600, 400, kWhole}}, true, kWhole},
        {"all bytes, length never told", {{0, 1000, 0}}, false, kWhole},
        {"another length", {{0, 600, kWhole}, {600, 400, 1200}}, false, 0},
        {"past the end", {{0, 600, kWhole}, {600, 500, 0}}, false, 0},
        {"kept past a length told later", {{0, 1000, 0}, {0, 600, 600}}, false, 0},
        {"a range's total at its end, then the true one, twice",
         {{0, 600, 600}, {0, 0, kWhole}, {0, 0, kWhole}},
         true,
         kWhole},
        {"a range past the length it tells", {{0, 600, kWhole}, {900, 200, kWhole}}, false, 600},
        {"a length past any resource", {{0, 600, std::uint64_t{1} << 63}}, false, 0},
    };
    for (const Case& c : cases) {
        HLS::HttpCache cache;
        ASSERT_EQ(cache.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10),
                  HLS::kCacheSuccess);
        const std::string url = "http://host/whole.ts";
        for (const Put& p : c.puts) {
            auto segment =
                Range(url, p.length != 0 ? p.offset : 0, p.length != 0 ? p.length : kWhole);
            if (p.length == 0) {
                segment->range_offset = p.offset;
                segment->range_length = 0;
            }
            segment->resource_length = p.resource_length;
            cache.Put(*segment);
        }
        auto whole = Range(url, 0, 0, false);
        const bool hit = cache.Get(*whole) == HLS::kCacheSuccess;
        EXPECT_EQ(hit, c.whole_hit) << c.name;
        if (hit) {
            EXPECT_EQ(Held(*whole), Expected(0, kWhole)) << c.name;
            EXPECT_EQ(whole->resource_length, kWhole) << c.name;
        } else {
            EXPECT_EQ(whole->ByteCount(), 0u) << c.name;
        }
        EXPECT_EQ(cache.FileFor(url)->EndOfData(), static_cast<std::int64_t>(c.end_of_data))
            << c.name;
        // Nothing was stored at the offset of a whole answer.
        EXPECT_EQ(cache.Get(*Range(url, 79900, 10, false)), HLS::kCacheMiss) << c.name;
        ASSERT_EQ(cache.Close(), HLS::kCacheSuccess);
    }
}

// Ranges of one version only are joined: a range of other validators replaces what is
// kept, one without a length is not kept over ranges of a known one. Asked for the
// version the import confirmed, ranges of another version (or length) are a miss; a hit
// tells the version and freshness of its bytes, which a 304's renewal changes.
TEST_F(DiskCache, RangesOfOneVersionOnlyAreJoined) {
    struct Put {
        std::uint64_t offset, length, resource_length;
        const char* etag;
    };
    struct Case {
        const char* name;
        std::vector<Put> puts;
        const char* kept_etag;
        std::uint64_t end_of_data;
        std::uint64_t at, length, kept_length;  // a range kept, and the length it is kept under
    };
    const Case cases[] = {
        {"the same version joins",
         {{0, 600, 1000, "\"a\""}, {600, 400, 1000, "\"a\""}},
         "\"a\"",
         1000,
         0,
         1000,
         1000},
        {"another ETag replaces what is kept",
         {{0, 600, 1000, "\"a\""}, {600, 400, 1000, "\"b\""}},
         "\"b\"",
         400,
         600,
         400,
         1000},
        {"another ETag and length",
         {{0, 600, 1000, "\"a\""}, {0, 700, 1400, "\"b\""}},
         "\"b\"",
         700,
         0,
         700,
         1400},
        {"validators where there were none",
         {{0, 600, 1000, ""}, {600, 400, 1000, "\"a\""}},
         "\"a\"",
         400,
         600,
         400,
         1000},
        {"no length over a known one",
         {{0, 600, 1000, "\"a\""}, {600, 400, 0, "\"a\""}},
         "\"a\"",
         600,
         0,
         600,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HLS::HttpCache cache;
        ASSERT_EQ(cache.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10),
                  HLS::kCacheSuccess);
        const std::string url = "http://host/versions.ts";
        for (const Put& p : c.puts) {
            auto segment = Range(url, p.offset, p.length);
            segment->resource_length = p.resource_length;
            segment->version.etag = p.etag;
            segment->fresh_until = 1700000000;
            cache.Put(*segment);
        }
        EXPECT_EQ(cache.FileFor(url)->EndOfData(), static_cast<std::int64_t>(c.end_of_data));
        const std::uint64_t at = c.at, length = c.length;
        auto untold = Range(url, at, length, false);
        ASSERT_EQ(cache.Get(*untold), HLS::kCacheSuccess);
        EXPECT_EQ(Held(*untold), Expected(at, length));
        EXPECT_EQ(untold->version.etag, c.kept_etag);
        EXPECT_EQ(untold->fresh_until, 1700000000u);
        for (const char* etag : {"\"a\"", "\"b\""}) {
            for (const std::uint64_t told_length : {0u, 1000u, 1400u}) {
                auto told = Range(url, at, length, false);
                told->confirmed = HLS::ConfirmedVersions::Entry{{etag, ""}, told_length};
                const bool same = std::string(etag) == c.kept_etag &&
                                  (told_length == 0 || told_length == c.kept_length);
                EXPECT_EQ(cache.Get(*told) == HLS::kCacheSuccess, same)
                    << etag << " " << told_length;
            }
        }
        // A 304 renews the freshness of the version kept only.
        auto renewal = Range(url, at, length, false);
        renewal->freshen = true;
        renewal->version.etag = "\"other\"";
        renewal->fresh_until = 1800000000;
        cache.Put(*renewal);
        renewal->version.etag = c.kept_etag;
        renewal->fresh_until = 1900000000;
        cache.Put(*renewal);
        auto after = Range(url, at, length, false);
        ASSERT_EQ(cache.Get(*after), HLS::kCacheSuccess);
        EXPECT_EQ(after->fresh_until, 1900000000u);
        ASSERT_EQ(cache.Close(), HLS::kCacheSuccess);
    }
}

// The same bytes put under new validators (a copy of the file on its server, each server
// of a pool): what is kept stays, under the validators given last, and the earlier ones
// are kept beside them (as many as the cache server keeps), so a confirmed version of any is a hit
// and a revalidation names them all; a 304 under one makes it the kept one. Other bytes under new
// validators still replace what is kept.
TEST_F(DiskCache, TheSameBytesUnderNewValidatorsAreKeptUnderThem) {
    HLS::HttpCache cache;
    ASSERT_EQ(cache.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10),
              HLS::kCacheSuccess);
    const std::string url = "http://host/copied.ts";
    auto put = [&](const char* etag, std::uint64_t offset, std::uint64_t length) {
        auto segment = Range(url, offset, length);
        segment->resource_length = 1000;
        segment->version.etag = etag;
        cache.Put(*segment);
    };
    auto held = [&](const char* confirmed) {
        auto segment = Range(url, 0, 1000, false);
        if (*confirmed != 0) segment->confirmed = HLS::ConfirmedVersions::Entry{{confirmed, ""}, 0};
        if (cache.Get(*segment) != HLS::kCacheSuccess) return std::string("miss");
        EXPECT_EQ(Held(*segment), Expected(0, 1000));
        std::string all = segment->version.etag;
        for (const auto& other : segment->held_others) all += " " + other.etag;
        return all;
    };
    put("\"a\"", 0, 1000);
    put("\"b\"", 0, 1000);
    EXPECT_EQ(held(""), "\"b\" \"a\"");
    EXPECT_EQ(held("\"a\""), "\"b\" \"a\"");
    EXPECT_EQ(cache.FileFor(url)->EndOfData(), 1000);
    // A range of the kept bytes under another set, and a 304 under a set kept.
    put("\"c\"", 200, 300);
    EXPECT_EQ(held(""), "\"c\" \"b\" \"a\"");
    auto renewal = Range(url, 0, 1000, false);
    renewal->freshen = true;
    renewal->version.etag = "\"a\"";
    cache.Put(*renewal);
    EXPECT_EQ(held(""), "\"a\" \"c\" \"b\"");
    // Bounded as the cache server's record: past the bound the set seen longest ago ("b")
    // goes. A pool's servers taken in turn each find theirs up to it.
    std::vector<std::string> added;
    for (std::size_t i = 0; i + 2 < KRVD::MaxOtherValidators; ++i) {
        added.push_back("\"" + std::string(1, char('d' + i)) + "\"");
        put(added.back().c_str(), 0, 1000);
    }
    std::string expected;
    for (auto it = added.rbegin(); it != added.rend(); ++it) expected += *it + " ";
    EXPECT_EQ(held(""), expected + "\"a\" \"c\" \"b\"");
    EXPECT_EQ(held("\"b\""), expected + "\"a\" \"c\" \"b\"");
    put("\"last\"", 0, 1000);
    EXPECT_EQ(held(""), "\"last\" " + expected + "\"a\" \"c\"");
    EXPECT_EQ(held("\"b\""), "miss");
    EXPECT_EQ(held("\"e\""), "\"last\" " + expected + "\"a\" \"c\"");
    // Other bytes under new validators: the resource changed.
    auto other = Range(url, 0, 1000);
    other->resource_length = 1000;
    other->version.etag = "\"other\"";
    other->sample.Peek()->FirstChunk()->buffer->Data()[5] ^= 1;
    cache.Put(*other);
    EXPECT_EQ(held("\"last\""), "miss");
    EXPECT_EQ(cache.FileFor(url)->EndOfData(), 1000);
    ASSERT_EQ(cache.Close(), HLS::kCacheSuccess);
}

// A second process takes the next instance folder; with both instances held there is
// no disk cache.
TEST_F(DiskCache, ProcessesClaimInstanceFoldersInTurn) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HLS::HttpCache other;
        const std::uint32_t result =
            other.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10);
        const char answer =
            result == HLS::kCacheSuccess && other.Folder().back() == '0' ? 'y' : 'n';
        if (write(from_child[1], &answer, 1) != 1) _exit(2);
        char go;
        if (read(to_child[0], &go, 1) != 1) _exit(3);
        other.Close();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(from_child[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');  // the child holds Importer00

    HLS::HttpCache mine;
    ASSERT_EQ(mine.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10),
              HLS::kCacheSuccess);
    EXPECT_EQ(mine.Folder(), root_ + "/Cache/Importer01");

    HLS::HttpCache third;
    EXPECT_EQ(third.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 2),
              HLS::kCacheLocked);
    EXPECT_FALSE(third.LockHeld());
    {
        PropertyBag bag;
        bag.SetString(u"Cache/RootFolder", u"${KELIX_TEST_CACHE_ROOT}/Cache");
        bag.SetString(u"Cache/AppFolder", u"Importer");
        bag.SetInt(u"Cache/InstanceLimit", 2);
        HLS::CURLDownloader limited;
        ASSERT_EQ(limited.Start(bag), HLS::kDownloadSuccess);
        EXPECT_FALSE(limited.HasDiskCache());
        bag.SetInt(u"Cache/InstanceLimit", 0);  // 0 stands for 10
        HLS::CURLDownloader unlimited;
        ASSERT_EQ(unlimited.Start(bag), HLS::kDownloadSuccess);
        EXPECT_TRUE(unlimited.HasDiskCache());
        bag.SetString(u"Cache/AppFolder", u"");
        HLS::CURLDownloader without;
        ASSERT_EQ(without.Start(bag), HLS::kDownloadSuccess);
        EXPECT_FALSE(without.HasDiskCache());
    }
    EXPECT_FALSE(fs::exists(root_ + "/Cache/Importer02/.lock"));

    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Its instance is free again, and nothing was left in it.
    EXPECT_TRUE(fs::is_empty(root_ + "/Cache/Importer00"));
    HLS::HttpCache again;
    ASSERT_EQ(again.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 2),
              HLS::kCacheSuccess);
    EXPECT_EQ(again.Folder(), root_ + "/Cache/Importer00");
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
}

// The files of a run that was killed (no Close) are taken back by the next run: those in
// the folder it claims, and those of every later instance folder no live run holds. A
// folder a live run holds keeps its files.
TEST_F(DiskCache, WhatAKilledRunLeftIsTakenBackAtTheNextStart) {
    const std::string cache = root_ + "/Cache/Importer";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HLS::HttpCache killed;
        if (killed.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10) !=
            HLS::kCacheSuccess)
            _exit(2);
        for (int i = 0; i < 20; ++i) {
            if (killed.Put(*Range("http://h/s" + std::to_string(i) + ".ts", 0, 500)) !=
                HLS::kCacheSuccess)
                _exit(3);
        }
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto count = [](const std::string& folder) {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            n += entry.path().filename().string().rfind("Cache_", 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_EQ(count(cache + "00"), 20u) << "the killed run left nothing to take back";
    // Another killed run's folder, and one a live run holds (a lock of this process).
    for (const char* n : {"01", "02"}) {
        fs::create_directories(cache + n);
        webtest::WriteFile(cache + n + "/.lock", {});
        for (int i = 1; i <= 3; ++i)
            webtest::WriteFile(cache + n + "/Cache_" + std::to_string(i), {1, 2, 3});
    }
    int live = -1;
    ASSERT_EQ(platform::file::OpenExclusiveLock(cache + "02/.lock", &live), 0);

    HLS::HttpCache next;
    ASSERT_EQ(next.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/Cache", u"Importer", 10),
              HLS::kCacheSuccess);
    EXPECT_EQ(next.Folder(), cache + "00");
    EXPECT_EQ(count(cache + "00"), 0u);
    EXPECT_EQ(count(cache + "01"), 0u);
    EXPECT_FALSE(fs::exists(cache + "01/.lock"));
    EXPECT_EQ(count(cache + "02"), 3u);
    EXPECT_TRUE(fs::exists(cache + "02/.lock"));
    // The run's own files are its own again, and go when it closes.
    ASSERT_EQ(next.Put(*Range("http://h/s0.ts", 0, 500)), HLS::kCacheSuccess);
    EXPECT_EQ(count(cache + "00"), 1u);
    next.Close();
    EXPECT_TRUE(fs::is_empty(cache + "00"));
    platform::file::Close(live);
}

TEST_F(DiskCache, AFolderThatCannotBeMadeIsReportedAsInaccessible) {
    webtest::WriteFile(root_ + "/plain", {1, 2, 3});
    HLS::HttpCache cache;
    EXPECT_EQ(cache.Open(pool_.Get(), u"${KELIX_TEST_CACHE_ROOT}/plain", u"Importer", 3),
              HLS::kCacheInaccessible);
    EXPECT_EQ(HLS::HttpCache::RebuildRoot(u"${KELIX_TEST_UNSET_NAME}/x/./y"),
              "KELIX_TEST_UNSET_NAME/x/y");
    EXPECT_EQ(HLS::HttpCache::RebuildRoot(u"/a/${}/b"),
              "/a/b");  // an empty name stands for nothing
}

}  // namespace
