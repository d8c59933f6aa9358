// HTTP's caching rules through the cache server (and the importer's disk cache): a
// resource that changed on its server between two imports, or within one, is never served
// from the bytes of its earlier version; an unchanged one is revalidated once an import
// (304) and served from the cache; one its server says is fresh is served without a
// request. The server is hostile_http.py's /versioned/ route, which serves a file as it is
// at each request with the validators and freshness headers written beside it, and logs
// each request with its status.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "importer/net/property_bag.h"
#include "importer/net/status_texts.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;
using namespace std::chrono_literals;

using Range = std::pair<std::uint64_t, std::uint64_t>;  // offset, length (0: the whole)

enum class Validators { kEtag, kLastModified, kNone };

const char* NameOf(Validators v) {
    return v == Validators::kEtag           ? "ETag"
           : v == Validators::kLastModified ? "Last-Modified"
                                            : "no validators";
}

// The header lines of version `n` of a resource.
std::string HeadersOf(Validators v, int n, const std::string& more = "") {
    const char* const days[] = {"Mon, 01 Jan 2024 00:00:00 GMT", "Tue, 02 Jan 2024 00:00:00 GMT",
                                "Wed, 03 Jan 2024 00:00:00 GMT"};
    std::string lines = more;
    if (v == Validators::kEtag) lines += "ETag: \"v" + std::to_string(n) + "\"\n";
    if (v == Validators::kLastModified) lines += std::string("Last-Modified: ") + days[n] + "\n";
    return lines;
}

// The resource read as four ranges, or whole.
std::vector<Range> Quarters(std::uint64_t length) {
    const std::uint64_t q = length / 4;
    return {{0, q}, {q, q}, {2 * q, q}, {3 * q, length - 3 * q}};
}

class ChangedResource : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorMessages::RegisterImporterTables();
        server_ = std::make_unique<stashd_test::TestServer>();
        ASSERT_TRUE(server_->started()) << server_->Err();
        www_ = (Tree().root() / "www").string();
        fs::create_directories(www_);
        log_ = (Tree().root() / "requests.log").string();
        web_ = std::make_unique<HostileServer>(log_, www_);
        ASSERT_TRUE(*web_) << web_->Error();
        bag_.SetInt(u"Cache/EnableExternal", 1);
        bag_.SetString(u"Cache/Socket", TK::Utf8ToUtf16(Tree().Socket().string()).c_str());
    }
    void TearDown() override {
        web_.reset();
        if (server_) EXPECT_EQ(server_->Stop(), 0);
    }
    const stashd_test::Tree& Tree() const { return server_->tree(); }
    void Publish(const std::string& name, const std::vector<std::uint8_t>& bytes,
                 const std::string& headers) {
        WriteFile(www_ + "/" + name, bytes);
        const std::string path = www_ + "/" + name + ".headers";
        WriteFile(path, std::vector<std::uint8_t>(headers.begin(), headers.end()));
    }
    // An import through the cache server, or through a disk cache of its own, or
    // through no cache at all.
    enum class Through { kServer, kDisk, kNone };
    std::unique_ptr<HLS::CURLDownloader> Import(bool disk = false) {
        return Import(disk ? Through::kDisk : Through::kServer);
    }
    std::unique_ptr<HLS::CURLDownloader> Import(Through through) {
        const bool disk = through == Through::kDisk;
        PropertyBag* bag = &bag_;
        if (through == Through::kNone) {
            disk_bag_ = std::make_unique<PropertyBag>();
            bag = disk_bag_.get();
        } else if (disk) {
            disk_bag_ = std::make_unique<PropertyBag>();
            const std::string root = (Tree().root() / "disk cache").string();
            setenv("KELIX_TEST_CHANGED_CACHE", root.c_str(), 1);
            disk_bag_->SetString(u"Cache/RootFolder", u"${KELIX_TEST_CHANGED_CACHE}/Cache");
            disk_bag_->SetString(u"Cache/AppFolder", u"Importer");
            bag = disk_bag_.get();
        }
        auto downloader = std::make_unique<HLS::CURLDownloader>();
        EXPECT_EQ(downloader->Start(*bag), HLS::kDownloadSuccess);
        if (through != Through::kNone)
            EXPECT_TRUE(disk ? downloader->HasDiskCache() : downloader->ExternalCacheEnabled());
        return downloader;
    }
    std::string Url(const std::string& name) const { return web_->Url(route_ + name); }
    // Fetches each range and holds it against `served`.
    void Read(HLS::ICURLDownloader& downloader, const std::string& name,
              const std::vector<Range>& ranges, const std::vector<std::uint8_t>& served,
              const std::string& what) {
        for (const auto& [offset, length] : ranges) {
            Requests requests;
            auto segment = requests.Fetch(downloader, Url(name), offset, length);
            ASSERT_EQ(segment->state, HLS::kSegmentLoaded)
                << what << " " << offset << "+" << length << std::hex << " " << segment->error;
            const auto from = served.begin() + static_cast<std::ptrdiff_t>(offset);
            const auto to = length != 0 ? from + static_cast<std::ptrdiff_t>(length) : served.end();
            EXPECT_TRUE(Bytes(*segment) == std::vector<std::uint8_t>(from, to))
                << what << ": " << offset << "+" << length << " does not hold the bytes served";
        }
    }
    // Queues every range at once (the workers take them side by side), then waits for
    // each and holds it against `served`.
    void ReadAtOnce(HLS::ICURLDownloader& downloader, const std::string& name,
                    const std::vector<Range>& ranges, const std::vector<std::uint8_t>& served,
                    const std::string& what) {
        Requests requests;
        std::vector<HLS::CountedRef<HLS::Segment_Impl>> queued;
        for (const auto& [offset, length] : ranges)
            queued.push_back(requests.Queue(downloader, Url(name), offset, length));
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            requests.Wait(*queued[i]);
            const auto& [offset, length] = ranges[i];
            ASSERT_EQ(queued[i]->state, HLS::kSegmentLoaded)
                << what << " " << offset << "+" << length << std::hex << " " << queued[i]->error;
            const auto from = served.begin() + static_cast<std::ptrdiff_t>(offset);
            EXPECT_TRUE(Bytes(*queued[i]) ==
                        std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(length)))
                << what << ": " << offset << "+" << length << " does not hold the bytes served";
        }
    }
    // Requests for `name` answered with `status` so far.
    int Answered(const std::string& name, int status) const {
        return Occurrences(ReadText(log_), route_ + name + "\t" + std::to_string(status));
    }
    int Requested(const std::string& name) const {
        return Occurrences(ReadText(log_), route_ + name + "\t");
    }

    std::unique_ptr<stashd_test::TestServer> server_;
    std::unique_ptr<HostileServer> web_;
    std::string www_;
    std::string log_;
    PropertyBag bag_;
    std::unique_ptr<PropertyBag> disk_bag_;
    std::string route_ = "/versioned/";  // hostile_http.py's route the resources are read by
};

// Two imports of one URL, the resource changed between them: the second import gets the
// new version's bytes, read as ranges (first those the first import read where they still
// fit, then the new version's own) or whole. A resource without validators is told apart
// by its length only: one that changed and kept its length is not a case here.
TEST_F(ChangedResource, ALaterImportNeverGetsTheEarlierVersion) {
    const auto a = RandomBytes(191948, 1);
    std::vector<std::uint8_t> grown = a;
    const auto tail = RandomBytes(156228, 4);
    grown.insert(grown.end(), tail.begin(), tail.end());
    const std::pair<const char*, std::vector<std::uint8_t>> changes[] = {
        {"longer", RandomBytes(348176, 2)},
        {"shorter", RandomBytes(109040, 3)},
        {"grown", grown},
        {"the same length", RandomBytes(a.size(), 5)},
    };
    int count = 0;
    for (const Validators v : {Validators::kEtag, Validators::kLastModified, Validators::kNone}) {
        for (const auto& [change, b] : changes) {
            if (v == Validators::kNone && b.size() == a.size()) continue;
            for (const bool whole : {false, true}) {
                const std::string name = "r" + std::to_string(++count) + ".ts";
                const std::string what =
                    std::string(change) + ", " + NameOf(v) + (whole ? ", whole" : ", ranges");
                SCOPED_TRACE(what);
                Publish(name, a, HeadersOf(v, 0));
                const std::vector<Range> first =
                    whole ? std::vector<Range>{{0, 0}} : Quarters(a.size());
                Read(*Import(), name, first, a, "first import");
                Publish(name, b, HeadersOf(v, 1));
                const int before = Requested(name);
                std::vector<Range> second;
                if (whole) {
                    second = {{0, 0}};
                } else {
                    for (const Range& r : first)
                        if (r.first + r.second <= b.size()) second.push_back(r);
                    for (const Range& r : Quarters(b.size())) second.push_back(r);
                }
                auto later = Import();
                Read(*later, name, second, b, "second import");
                // Asked once again at least, and never told the held bytes were current.
                EXPECT_GE(Requested(name), before + 1);
                EXPECT_EQ(Answered(name, 304), 0);
                // What the cache holds now is the new version.
                Read(*later, name, {{0, 0}}, b, "the whole, afterwards");
            }
        }
    }
}

// An unchanged resource is asked about once in each import that uses it: with validators
// the server answers 304 and every byte comes from the cache; without, its first range is
// fetched again (confirming its length) and the others come from the cache.
TEST_F(ChangedResource, AnUnchangedResourceIsRevalidatedOnceAnImport) {
    const auto bytes = RandomBytes(200000, 7);
    int count = 0;
    for (const Validators v : {Validators::kEtag, Validators::kLastModified, Validators::kNone}) {
        for (const bool whole : {false, true}) {
            const std::string name = "u" + std::to_string(++count) + ".ts";
            SCOPED_TRACE(std::string(NameOf(v)) + (whole ? ", whole" : ", ranges"));
            Publish(name, bytes, HeadersOf(v, 0));
            const std::vector<Range> ranges =
                whole ? std::vector<Range>{{0, 0}} : Quarters(bytes.size());
            Read(*Import(), name, ranges, bytes, "first import");
            const int first = Requested(name);
            EXPECT_EQ(first, static_cast<int>(ranges.size()));
            Read(*Import(), name, ranges, bytes, "second import");
            EXPECT_EQ(Requested(name), first + 1);
            EXPECT_EQ(Answered(name, 304), v == Validators::kNone ? 0 : 1);
        }
    }
}

// Held bytes whose server gave them an explicit lifetime that has not run out are served
// without a request; no-cache, a lifetime of 0 or none mean a revalidation; no-store keeps
// them out of the cache.
TEST_F(ChangedResource, FreshBytesAreServedWithoutARequest) {
    struct Case {
        const char* headers;
        int requests;  // by the second import
        int not_modified;
    };
    const Case cases[] = {
        {"Cache-Control: max-age=3600\n", 0, 0},
        {"Cache-Control: public, max-age=\"3600\"\n", 0, 0},
        {"Expires: Thu, 01 Jan 2099 00:00:00 GMT\n", 0, 0},
        {"Cache-Control: max-age=3600\nAge: 7200\n", 1, 1},
        {"Cache-Control: max-age=0\n", 1, 1},
        {"Cache-Control: no-cache, max-age=3600\n", 1, 1},
        {"Expires: Mon, 01 Jan 2024 00:00:00 GMT\n", 1, 1},
        {"Expires: 0\n", 1, 1},
        {"", 1, 1},
        {"Cache-Control: no-store\n", 4, 0},
    };
    const auto bytes = RandomBytes(120000, 9);
    int count = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(++count) + ".ts";
        SCOPED_TRACE(c.headers);
        Publish(name, bytes, HeadersOf(Validators::kEtag, 0, c.headers));
        Read(*Import(), name, Quarters(bytes.size()), bytes, "first import");
        const int first = Requested(name);
        Read(*Import(), name, Quarters(bytes.size()), bytes, "second import");
        EXPECT_EQ(Requested(name) - first, c.requests);
        EXPECT_EQ(Answered(name, 304), c.not_modified);
    }
}

// Within one import, ranges of two versions are never joined: once the resource changed
// on its server, a range of the new version fails with a text naming the change (its
// bytes at the playlist's offsets for the earlier version would make pictures of neither),
// a range read before is the earlier version's or refused too, and a later range is not
// asked for at all. A whole read is a version of its own and comes. Through the
// cache server, the disk cache and no cache; the change told by the ETag (If-Range then
// brings the whole new version), by Last-Modified, and without validators by the length.
TEST_F(ChangedResource, RangesOfTwoVersionsAreNeverJoined) {
    int count = 0;
    for (const Through through : {Through::kServer, Through::kDisk, Through::kNone}) {
        for (const Validators v :
             {Validators::kEtag, Validators::kLastModified, Validators::kNone}) {
            const char* via = through == Through::kServer ? "cache server"
                              : through == Through::kDisk ? "disk cache"
                                                          : "no cache";
            SCOPED_TRACE(std::string(via) + ", " + NameOf(v));
            const std::string name = "slices" + std::to_string(++count) + ".ts";
            const auto a = RandomBytes(160000, 11);
            const auto b = RandomBytes(v == Validators::kNone ? 170000 : 160000, 12);
            Publish(name, a, HeadersOf(v, 0));
            auto import = Import(through);
            Read(*import, name, {{0, 40000}}, a, "before the change");
            Publish(name, b, HeadersOf(v, 1));
            Requests requests;
            auto changed = requests.Fetch(*import, Url(name), 40000, 40000);
            EXPECT_EQ(changed->state, HLS::kSegmentFailed);
            EXPECT_EQ(changed->error, HLS::kResourceChanged) << std::hex << changed->error;
            EXPECT_NE(TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(changed->error).CStr()))
                          .find("changed on its server during the import"),
                      std::string::npos);
            EXPECT_EQ(changed->ByteCount(), 0u);
            // The range read before: the earlier version's bytes where a cache still holds
            // them, else refused as well; never the new version's.
            auto held = requests.Fetch(*import, Url(name), 0, 40000);
            if (held->state == HLS::kSegmentLoaded) {
                EXPECT_NE(through, Through::kNone);
                EXPECT_TRUE(Bytes(*held) ==
                            std::vector<std::uint8_t>(a.begin(), a.begin() + 40000));
            } else {
                EXPECT_EQ(held->error, HLS::kResourceChanged) << std::hex << held->error;
            }
            const int asked = Requested(name);
            auto later = requests.Fetch(*import, Url(name), 80000, 80000);
            EXPECT_EQ(later->error, HLS::kResourceChanged) << std::hex << later->error;
            EXPECT_EQ(Requested(name), asked);
            Read(*import, name, {{0, 0}}, b, "the whole");
        }
    }
}

// A resource its server sends compressed (Content-Encoding: gzip, fresh for an hour) is kept
// decoded: a range of it is served from the cache, the resource's own bytes, without asking
// the server (whose ranges are of the compressed form), and through the cache server a later
// import gets it whole the same way.
TEST_F(ChangedResource, ACompressedAnswerIsKeptDecoded) {
    for (const Through through : {Through::kServer, Through::kDisk}) {
        SCOPED_TRACE(through == Through::kServer ? "cache server" : "disk cache");
        const std::string name = through == Through::kServer ? "kept1.ts" : "kept2.ts";
        const auto bytes = RandomBytes(120000, 15);
        Publish(name, bytes, "");
        const std::string url = web_->Url("/gzipped/" + name);
        {
            auto import = Import(through);
            Requests requests;
            auto whole = requests.Fetch(*import, url);
            ASSERT_EQ(whole->state, HLS::kSegmentLoaded) << std::hex << whole->error;
            EXPECT_TRUE(Bytes(*whole) == bytes);
            auto part = requests.Fetch(*import, url, 1000, 24);
            ASSERT_EQ(part->state, HLS::kSegmentLoaded) << std::hex << part->error;
            EXPECT_TRUE(Bytes(*part) ==
                        std::vector<std::uint8_t>(bytes.begin() + 1000, bytes.begin() + 1024));
        }
        if (through == Through::kServer) {
            auto later = Import(through);
            Requests requests;
            auto whole = requests.Fetch(*later, url);
            ASSERT_EQ(whole->state, HLS::kSegmentLoaded) << std::hex << whole->error;
            EXPECT_TRUE(Bytes(*whole) == bytes);
        }
        EXPECT_EQ(Occurrences(ReadText(log_), "/gzipped/" + name + "\t"), 1) << ReadText(log_);
    }
}

// The resource replaced during the import by a shorter version: a range that reaches past
// its new end comes cut there (206) or not at all (the whole new version, for If-Range):
// the change is the cause told, not the range or the end of the answer.
TEST_F(ChangedResource, ARangeCutByAShorterVersionIsToldAsTheChange) {
    int count = 0;
    for (const Through through : {Through::kServer, Through::kDisk, Through::kNone}) {
        for (const Validators v :
             {Validators::kEtag, Validators::kLastModified, Validators::kNone}) {
            SCOPED_TRACE(std::to_string(int(through)) + ", " + NameOf(v));
            const std::string name = "shortened" + std::to_string(++count) + ".ts";
            const auto a = RandomBytes(160000, 13);
            Publish(name, a, HeadersOf(v, 0));
            auto import = Import(through);
            Read(*import, name, {{0, 40000}}, a, "before the change");
            Publish(name, RandomBytes(100000, 14), HeadersOf(v, 1));
            Requests requests;
            auto cut = requests.Fetch(*import, Url(name), 80000, 40000);
            EXPECT_EQ(cut->state, HLS::kSegmentFailed);
            EXPECT_EQ(cut->error, HLS::kResourceChanged) << std::hex << cut->error;
            EXPECT_EQ(cut->ByteCount(), 0u);
            // Marked changed: a later range is refused without a request.
            const int asked = Requested(name);
            auto later = requests.Fetch(*import, Url(name), 40000, 40000);
            EXPECT_EQ(later->error, HLS::kResourceChanged) << std::hex << later->error;
            EXPECT_EQ(Requested(name), asked);
        }
    }
}

// A server that answers the conditions of a revalidation with neither 304 nor the
// resource (412 Precondition Failed, or an error only conditional requests get): the
// resource is asked for again without them, once, and every later import through the
// cache gets the bytes, unchanged or changed, as long as the cache holds them.
TEST_F(ChangedResource, ConditionsAnsweredWithNeither304NorTheResourceAreDropped) {
    struct Case {
        int status;
        Validators validators;
        bool changed;  // the resource changed between the imports
        bool whole;
    };
    const Case cases[] = {
        {412, Validators::kEtag, false, false},
        {412, Validators::kEtag, true, false},
        {412, Validators::kLastModified, false, false},
        {412, Validators::kEtag, false, true},
        {400, Validators::kEtag, false, false},
        {500, Validators::kLastModified, false, false},
    };
    int count = 0;
    for (const Case& c : cases) {
        const std::string name = "p" + std::to_string(++count) + ".ts";
        SCOPED_TRACE(std::to_string(c.status) + ", " + NameOf(c.validators) +
                     (c.changed ? ", changed" : ", unchanged") +
                     (c.whole ? ", whole" : ", ranges"));
        const std::string answer = "X-Conditional-Status: " + std::to_string(c.status) + "\n";
        const auto a = RandomBytes(200000, 21);
        const auto b = c.changed ? RandomBytes(200000, 22) : a;
        const std::vector<Range> ranges = c.whole ? std::vector<Range>{{0, 0}} : Quarters(a.size());
        Publish(name, a, HeadersOf(c.validators, 0, answer));
        Read(*Import(), name, ranges, a, "first import");
        Publish(name, b, HeadersOf(c.validators, c.changed ? 1 : 0, answer));
        for (int import = 2; import <= 3; ++import) {
            const int before = Requested(name);
            const int refused = Answered(name, c.status);
            Read(*Import(), name, ranges, b, "import " + std::to_string(import));
            // The conditional request, then the resource's first range (or the whole)
            // without conditions; the other ranges come from the cache, or, just after
            // a change, from the server.
            EXPECT_EQ(Answered(name, c.status), refused + 1);
            const int fetched = c.changed && import == 2 ? static_cast<int>(ranges.size()) : 1;
            EXPECT_EQ(Requested(name), before + 1 + fetched);
        }
    }
}

// A resource whose ranges are read side by side (a presentation of one file's byte
// ranges read ahead) is asked about once an import, not once a range: the other workers
// wait for that answer.
TEST_F(ChangedResource, RangesReadAtOnceAreRevalidatedOnceAnImport) {
    const auto bytes = RandomBytes(160000, 31);
    std::vector<Range> ranges;
    for (std::uint64_t at = 0; at < bytes.size(); at += 10000) ranges.push_back({at, 10000});
    int count = 0;
    for (const Validators v : {Validators::kEtag, Validators::kLastModified, Validators::kNone}) {
        const std::string name = "o" + std::to_string(++count) + ".ts";
        SCOPED_TRACE(NameOf(v));
        Publish(name, bytes, HeadersOf(v, 0));
        ReadAtOnce(*Import(), name, ranges, bytes, "first import");
        const int first = Requested(name);
        EXPECT_EQ(first, static_cast<int>(ranges.size()));
        for (int import = 2; import <= 3; ++import) {
            ReadAtOnce(*Import(), name, ranges, bytes, "import " + std::to_string(import));
            EXPECT_EQ(Requested(name), first + import - 1);
            EXPECT_EQ(Answered(name, 304), v == Validators::kNone ? 0 : import - 1);
        }
    }
}

// A server that accepts each revalidation of a resource read as many ranges side by side
// and never answers it: the ranges waiting on that revalidation end with its time-out at
// once, and the others are asked for without conditions (or served once an answer confirms
// the version held), so the import waits one time-out in all, not one a range (16 ranges
// of 2 s each took 32 s when each waiter took the claim over in turn). Through the cache
// server: the disk cache goes with its downloader, whose import confirmed all it holds.
TEST_F(ChangedResource, ARevalidationNeverAnsweredIsWaitedForOnce) {
    constexpr std::int32_t kStall = 2;
    const auto bytes = RandomBytes(160000, 41);
    std::vector<Range> ranges;
    for (std::uint64_t at = 0; at < bytes.size(); at += 10000) ranges.push_back({at, 10000});
    bag_.SetInt(u"HTTP/LowSpeedSeconds", kStall);  // read by the workers at each transfer
    int count = 0;
    for (const Validators v : {Validators::kEtag, Validators::kLastModified}) {
        const std::string name = "s" + std::to_string(++count) + ".ts";
        SCOPED_TRACE(NameOf(v));
        Publish(name, bytes, HeadersOf(v, 0, "X-Conditional-Status: silent\n"));
        ReadAtOnce(*Import(), name, ranges, bytes, "first import");
        ASSERT_EQ(Requested(name), static_cast<int>(ranges.size()));

        auto import = Import();
        Requests requests;
        std::vector<HLS::CountedRef<HLS::Segment_Impl>> queued;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [offset, length] : ranges)
            queued.push_back(requests.Queue(*import, Url(name), offset, length));
        int timed_out = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            requests.Wait(*queued[i]);
            const auto& [offset, length] = ranges[i];
            if (queued[i]->state != HLS::kSegmentLoaded) {
                // The revalidation's own time-out, told as the question never answered,
                // never another failure.
                EXPECT_EQ(queued[i]->error, HLS::kRevalidationUnanswered)
                    << std::hex << queued[i]->error;
                ++timed_out;
                continue;
            }
            const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            EXPECT_TRUE(Bytes(*queued[i]) ==
                        std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(length)))
                << offset << "+" << length << " does not hold the bytes served";
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        // One conditional request, held; the ranges waiting on it end with its time-out
        // (the claimant's and at most one on each other worker); the rest are asked for
        // without conditions until an answer confirms the version held, and then come
        // from the cache.
        EXPECT_EQ(Occurrences(ReadText(log_), "/versioned/" + name + "\tsilent"), 1);
        EXPECT_GE(timed_out, 1);
        EXPECT_LE(timed_out, static_cast<int>(import->WorkerCount()));
        const int plain = Requested(name) - static_cast<int>(ranges.size()) - 1;
        EXPECT_GE(plain, 1);
        EXPECT_LE(plain, static_cast<int>(ranges.size()) - timed_out);
        // One time-out and the rest's plain requests, with a margin for a loaded
        // machine; far below one time-out a range.
        EXPECT_LT(waited, std::chrono::seconds(3 * kStall + 10));
    }
}

// Two servers of a pool behind a round-robin proxy hold the same file, each answering
// validators of its own (hostile_http.py's /pool/ route alternates them request by
// request): the same bytes are one version. Every range of two imports comes exactly,
// through the cache server, the disk cache and no cache; an answer of the other server's
// validators is held against the bytes taken before, and once they agree the pool costs
// no more whole answers. The file then replaced on both servers during an import is still
// told as the change and never joined.
TEST_F(ChangedResource, APoolOfServersWithValidatorsOfTheirOwnIsOneVersion) {
    route_ = "/pool/";
    // Each server's header lines; the first server's, then the second's.
    auto lines = [](const char* etag, const char* time) {
        std::string text = *etag != 0 ? std::string("ETag: \"") + etag + "\"\n" : "";
        return text + "Last-Modified: Mon, 01 Jan 2024 " + time + " GMT\n";
    };
    struct Pool {
        const char* what;
        std::string first, second;
        std::string first_later, second_later;  // once the file is replaced on both
    };
    const Pool pools[] = {
        {"ETag and Last-Modified", lines("a1", "00:00:00"), lines("b2", "01:00:00"),
         lines("c3", "02:00:00"), lines("d4", "03:00:00")},
        {"Last-Modified only", lines("", "00:00:00"), lines("", "01:00:00"), lines("", "02:00:00"),
         lines("", "03:00:00")},
        {"one server without ETag", lines("a1", "00:00:00"), lines("", "01:00:00"),
         lines("c3", "02:00:00"), lines("", "03:00:00")},
    };
    const auto bytes = RandomBytes(160000, 51);
    std::vector<Range> ranges;
    for (std::uint64_t at = 0; at < bytes.size(); at += 10000) ranges.push_back({at, 10000});
    int count = 0;
    for (const Through through : {Through::kServer, Through::kDisk, Through::kNone}) {
        for (const Pool& pool : pools) {
            const char* via = through == Through::kServer ? "cache server"
                              : through == Through::kDisk ? "disk cache"
                                                          : "no cache";
            SCOPED_TRACE(std::string(via) + ", " + pool.what);
            const std::string name = "pool" + std::to_string(++count) + ".ts";
            Publish(name, bytes, pool.first);
            WriteFile(www_ + "/" + name + ".headers2",
                      std::vector<std::uint8_t>(pool.second.begin(), pool.second.end()));
            for (int import = 1; import <= 2; ++import) {
                const int whole = Answered(name, 200);
                auto downloader = Import(through);
                ReadAtOnce(*downloader, name, ranges, bytes, "import " + std::to_string(import));
                Read(*downloader, name, {ranges[3], ranges[12]}, bytes, "read again");
                // Whole answers: one a worker at most until the pool is known, and one for
                // each range read again.
                EXPECT_LE(Answered(name, 200) - whole,
                          static_cast<int>(downloader->WorkerCount()) + 2)
                    << ReadText(log_);
            }

            // Replaced on both servers (new validators too) once half the ranges were read.
            const std::string changed = "pool_changed" + std::to_string(count) + ".ts";
            Publish(changed, bytes, pool.first);
            WriteFile(www_ + "/" + changed + ".headers2",
                      std::vector<std::uint8_t>(pool.second.begin(), pool.second.end()));
            auto downloader = Import(through);
            const std::vector<Range> half(ranges.begin(), ranges.begin() + 8);
            Read(*downloader, changed, half, bytes, "before the change");
            Publish(changed, RandomBytes(bytes.size(), 52), pool.first_later);
            WriteFile(
                www_ + "/" + changed + ".headers2",
                std::vector<std::uint8_t>(pool.second_later.begin(), pool.second_later.end()));
            Requests requests;
            for (std::size_t i = 8; i < ranges.size(); ++i) {
                auto range =
                    requests.Fetch(*downloader, Url(changed), ranges[i].first, ranges[i].second);
                EXPECT_EQ(range->state, HLS::kSegmentFailed) << i;
                EXPECT_EQ(range->error, HLS::kResourceChanged)
                    << i << std::hex << " " << range->error;
                EXPECT_EQ(range->ByteCount(), 0u);
            }
        }
    }
}

// The same bytes copied onto their server again (new validators, as a redeploy or a copy
// without times gives them): through the cache server, the first import after the copy
// gets one answer with the bytes, the next ones the server's 304, asked with the validators
// it gives now; whole and as four ranges, told by the ETag and by Last-Modified alone.
TEST_F(ChangedResource, TheSameBytesUnderNewValidatorsAreFetchedOnceThenConfirmed) {
    const auto bytes = RandomBytes(192512, 61);
    int count = 0;
    for (const Validators v : {Validators::kEtag, Validators::kLastModified}) {
        for (const bool whole : {true, false}) {
            const std::string name = "copied" + std::to_string(++count) + ".ts";
            SCOPED_TRACE(std::string(NameOf(v)) + (whole ? ", whole" : ", ranges"));
            const std::vector<Range> ranges =
                whole ? std::vector<Range>{{0, 0}} : Quarters(bytes.size());
            Publish(name, bytes, HeadersOf(v, 0));
            Read(*Import(), name, ranges, bytes, "first import");
            Publish(name, bytes, HeadersOf(v, 1));
            const int bodies = Answered(name, 200) + Answered(name, 206);
            for (int again = 1; again <= 3; ++again) {
                Read(*Import(), name, ranges, bytes, "after the copy, " + std::to_string(again));
                EXPECT_EQ(Answered(name, 200) + Answered(name, 206) - bodies, 1) << ReadText(log_);
                EXPECT_EQ(Answered(name, 304), again - 1) << ReadText(log_);
            }
        }
    }
}

// Segment files on a pool of two servers behind a round-robin proxy, each with an ETag of
// its own: through the cache server, the second import costs at most one whole answer a
// file (the server not seen yet) and every later one none (each server answers 304 for its
// own ETag); the bytes always come exactly.
TEST_F(ChangedResource, APoolOfSegmentFilesCostsOneWholeAnswerAServer) {
    route_ = "/pool/";
    const std::string first = "ETag: \"a1\"\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\n";
    const std::string second = "ETag: \"b2\"\nLast-Modified: Mon, 01 Jan 2024 01:00:00 GMT\n";
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> files;
    for (int i = 0; i < 6; ++i) {
        names.push_back("segment" + std::to_string(i) + ".ts");
        files.push_back(RandomBytes(50000 + 1000 * i, 70 + i));
        Publish(names.back(), files.back(), first);
        WriteFile(www_ + "/" + names.back() + ".headers2",
                  std::vector<std::uint8_t>(second.begin(), second.end()));
    }
    auto wholes = [&] {
        int n = 0;
        for (const std::string& name : names) n += Answered(name, 200);
        return n;
    };
    for (int import = 1; import <= 4; ++import) {
        const int before = wholes();
        auto downloader = Import(Through::kServer);
        for (std::size_t i = 0; i < names.size(); ++i)
            Read(*downloader, names[i], {{0, 0}}, files[i], "import " + std::to_string(import));
        const int fetched = wholes() - before;
        if (import == 1) EXPECT_EQ(fetched, 6);
        if (import == 2) EXPECT_LE(fetched, 6) << ReadText(log_);
        if (import > 2) EXPECT_EQ(fetched, 0) << "import " << import << "\n" << ReadText(log_);
    }
}

// Segment files on pools of five and of a dozen servers behind a round-robin proxy, each
// server with an ETag and a Last-Modified date of its own: through the cache server each
// import until every server has answered once costs one whole answer a file (the server
// not seen yet); every later one none, whichever server answers (each answers 304 for its
// own validators, which the cache server keeps beside the others).
TEST_F(ChangedResource, EachServerOfALargerPoolCostsOneWholeAnswer) {
    route_ = "/pool/";
    for (const int servers : {5, 12}) {
        SCOPED_TRACE(std::to_string(servers) + " servers");
        std::vector<std::string> names;
        std::vector<std::vector<std::uint8_t>> files;
        for (int i = 0; i < 3; ++i) {
            names.push_back("pool" + std::to_string(servers) + "_" + std::to_string(i) + ".ts");
            files.push_back(RandomBytes(40000 + 1000 * i, 90 + servers + i));
            for (int server = 0; server < servers; ++server) {
                const std::string headers = "ETag: \"" + std::to_string(i) + "-" +
                                            std::to_string(server) +
                                            "\"\nLast-Modified: Mon, 01 "
                                            "Jan 2024 " +
                                            std::to_string(10 + server) + ":00:00 GMT\n";
                if (server == 0) {
                    Publish(names.back(), files.back(), headers);
                } else {
                    WriteFile(www_ + "/" + names.back() + ".headers" + std::to_string(server + 1),
                              std::vector<std::uint8_t>(headers.begin(), headers.end()));
                }
            }
        }
        auto wholes = [&] {
            int n = 0;
            for (const std::string& name : names) n += Answered(name, 200);
            return n;
        };
        for (int import = 1; import <= servers + 2; ++import) {
            const int before = wholes();
            auto downloader = Import(Through::kServer);
            for (std::size_t i = 0; i < names.size(); ++i)
                Read(*downloader, names[i], {{0, 0}}, files[i], "import " + std::to_string(import));
            const int fetched = wholes() - before;
            if (import <= servers) EXPECT_EQ(fetched, 3) << "import " << import;
            if (import > servers)
                EXPECT_EQ(fetched, 0) << "import " << import << "\n" << ReadText(log_);
        }
        for (const std::string& name : names)
            EXPECT_EQ(Answered(name, 304), 2) << name << "\n" << ReadText(log_);
    }
}

// A gzip body of two members (the gzip program's, one after the other, as RFC 1952 lets
// them come), or of one member and other bytes after it: libcurl decodes one member and
// refuses what follows; the download fails naming that, not "Curl Write error", and no
// cache keeps it.
TEST_F(ChangedResource, BytesAfterTheCodedStreamAreNamed) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "#EXTINF:2.0,\nsegment" + std::to_string(i) + ".ts\n";
    auto gzip = [&](const std::string& part, const std::string& name) {
        WriteFile(www_ + "/" + name, std::vector<std::uint8_t>(part.begin(), part.end()));
        const std::string command = "gzip -n -f '" + www_ + "/" + name + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::string made = ReadText(www_ + "/" + name + ".gz");
        return std::vector<std::uint8_t>(made.begin(), made.end());
    };
    auto members = gzip(text.substr(0, text.size() / 2), "first");
    const auto second = gzip(text.substr(text.size() / 2), "second");
    auto trailing = members;
    members.insert(members.end(), second.begin(), second.end());
    trailing.insert(trailing.end(), {'\n', '\n'});
    WriteFile(www_ + "/members.m3u8", members);
    WriteFile(www_ + "/trailing.m3u8", trailing);
    const struct {
        const char* name;
        std::uint32_t error;
        const char* told;
    } cases[] = {
        {"members.m3u8", HLS::kGzipMembers, "holds more than one gzip member"},
        {"trailing.m3u8", HLS::kBytesAfterCoding, "goes on past the end of its coded stream"},
    };
    for (const Through through : {Through::kServer, Through::kDisk}) {
        auto downloader = Import(through);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = std::string("/badcoded/gzip/") + c.name;
            const int asked = Occurrences(ReadText(log_), path + "\t");
            for (int read = 0; read < 2; ++read) {
                Requests requests;
                auto segment = requests.Fetch(*downloader, web_->Url(path));
                EXPECT_EQ(segment->state, HLS::kSegmentFailed);
                EXPECT_EQ(segment->error, c.error) << std::hex << segment->error;
                EXPECT_EQ(segment->ByteCount(), 0u);
            }
            EXPECT_EQ(Occurrences(ReadText(log_), path + "\t") - asked, 2) << ReadText(log_);
            const std::string told =
                TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(c.error).CStr()));
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
        }
    }
}

// A coded body cut inside its stream, with a Content-Length that matches the cut (gzip,
// deflate, zstd): the download fails saying the coded body was cut, and neither cache keeps
// it: the same import asks the server again, and through the cache server a later import
// too.
TEST_F(ChangedResource, ACodedBodyCutShortIsNeverKept) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "#EXTINF:2.0,\nsegment" + std::to_string(i) + ".ts\n";
    Publish("cut.m3u8", std::vector<std::uint8_t>(text.begin(), text.end()), "");
    for (const Through through : {Through::kServer, Through::kDisk}) {
        for (const char* coding : {"gzip", "deflate", "zstd"}) {
            SCOPED_TRACE(std::string(through == Through::kServer ? "cache server" : "disk cache") +
                         ", " + coding);
            const std::string path = std::string("/cutcoded/") + coding + "/cut.m3u8";
            const int asked = Occurrences(ReadText(log_), path + "\t");
            for (int import = 0; import < 2; ++import) {
                auto downloader = Import(through);
                for (int read = 0; read < 2; ++read) {
                    Requests requests;
                    auto segment = requests.Fetch(*downloader, web_->Url(path));
                    EXPECT_EQ(segment->state, HLS::kSegmentFailed);
                    EXPECT_EQ(segment->error, HLS::kCodedBodyCut) << std::hex << segment->error;
                    EXPECT_EQ(segment->ByteCount(), 0u);
                }
            }
            EXPECT_EQ(Occurrences(ReadText(log_), path + "\t") - asked, 4) << ReadText(log_);
        }
    }
    EXPECT_NE(TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(HLS::kCodedBodyCut).CStr()))
                  .find("compressed body was cut"),
              std::string::npos);
}

// A body that does not decode in the coding its Content-Encoding names (or in one that is
// not decoded at all) fails with a text naming that coding, and no cache keeps it.
TEST_F(ChangedResource, ABodyThatDoesNotDecodeIsToldByItsCoding) {
    const std::string text(5000, 'x');
    Publish("plain.m3u8", std::vector<std::uint8_t>(text.begin(), text.end()), "");
    const std::pair<const char*, std::uint32_t> codings[] = {
        {"gzip", HLS::kBadCodingGzip},         {"deflate", HLS::kBadCodingDeflate},
        {"br", HLS::kBadCodingBrotli},         {"zstd", HLS::kBadCodingZstd},
        {"compress", HLS::kBadCodingCompress}, {"lzma", HLS::kBadCodingOther},
    };
    auto downloader = Import(Through::kDisk);
    for (const auto& [coding, error] : codings) {
        SCOPED_TRACE(coding);
        const std::string path = std::string("/badcoded/") + coding + "/plain.m3u8";
        for (int read = 0; read < 2; ++read) {
            Requests requests;
            auto segment = requests.Fetch(*downloader, web_->Url(path));
            EXPECT_EQ(segment->state, HLS::kSegmentFailed);
            EXPECT_EQ(segment->error, error) << std::hex << segment->error;
        }
        EXPECT_EQ(Occurrences(ReadText(log_), path + "\t"), 2);
        const std::string told =
            TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(error).CStr()));
        EXPECT_EQ(told.rfind("Curl bad content encoding", 0), 0u) << told;
        if (error != HLS::kBadCodingOther)
            EXPECT_NE(told.find(std::string("Content-Encoding: ") + coding), std::string::npos)
                << told;
    }
}

}  // namespace
