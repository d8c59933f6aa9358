// What the caches keep of byte ranges, through the disk cache and through the cache
// server: a whole answer's bytes lie at 0 whatever offset its segment carries, a prefix
// read as a range is never served as the whole (the whole is fetched and then served),
// an answer for another range leaves nothing behind, a body whose end nothing confirms is
// never the whole, and two totals told for one URL leave no whole behind. Every answer is
// held against the bytes of the file nginx (or the hostile server) serves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "importer/net/property_bag.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/peers/peer_process.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;
using namespace std::chrono_literals;

enum class Kind { kDisk, kServer };

std::string Name(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::kDisk ? "DiskCache" : "CacheServer";
}

class CacheRanges : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        fs::create_directories(peer_->Get("root") + "/Media");
        bytes_ = RandomBytes(200000, 17);
        WriteFile(peer_->Get("root") + "/Media/Seg.ts", bytes_);
        if (GetParam() == Kind::kDisk) {
            const std::string root = peer_->Dir() + "/cache root";
            setenv("KELIX_TEST_WEB_CACHE", root.c_str(), 1);
            bag_.SetString(u"Cache/RootFolder", u"${KELIX_TEST_WEB_CACHE}/Cache");
            bag_.SetString(u"Cache/AppFolder", u"Importer");
        } else {
            server_ = std::make_unique<stashd_test::TestServer>();
            ASSERT_TRUE(server_->started()) << server_->Err();
            bag_.SetInt(u"Cache/EnableExternal", 1);
            bag_.SetString(u"Cache/Socket",
                           TK::Utf8ToUtf16(server_->tree().Socket().string()).c_str());
        }
    }
    void TearDown() override {
        if (server_) EXPECT_EQ(server_->Stop(), 0);
    }
    // A downloader with the cache of the test's kind.
    std::unique_ptr<HLS::CURLDownloader> Downloader() {
        auto downloader = std::make_unique<HLS::CURLDownloader>();
        EXPECT_EQ(downloader->Start(bag_), HLS::kDownloadSuccess);
        if (GetParam() == Kind::kDisk) {
            EXPECT_TRUE(downloader->HasDiskCache());
        } else {
            EXPECT_TRUE(downloader->ExternalCacheEnabled());
        }
        return downloader;
    }
    std::string Url() const { return "http://127.0.0.1:" + peer_->Get("port") + "/Media/Seg.ts"; }
    // Requests nginx logged without a range, once there are at least `least`.
    int WholeGets(int least) const {
        const std::string line = "/Media/Seg.ts \"-\" \"-\" 200";
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    }
    int RangeGets(const std::string& range, int least) const {
        const std::string line = "/Media/Seg.ts \"bytes=" + range + "\"";
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    }
    // Fetches the segment (length 0: the whole) and holds it against the file's bytes.
    void FetchAndCheck(HLS::ICURLDownloader& downloader, std::uint64_t offset, std::uint64_t length,
                       const char* what) {
        FetchAndCheck(downloader, Url(), offset, length, what);
    }
    void FetchAndCheck(HLS::ICURLDownloader& downloader, const std::string& url,
                       std::uint64_t offset, std::uint64_t length, const char* what) {
        const std::uint64_t from = length != 0 ? offset : 0;
        const std::uint64_t to = length != 0 ? offset + length : bytes_.size();
        FetchAndCompare(downloader, url, offset, length,
                        std::vector<std::uint8_t>(bytes_.begin() + from, bytes_.begin() + to),
                        what);
    }
    static void FetchAndCompare(HLS::ICURLDownloader& downloader, const std::string& url,
                                std::uint64_t offset, std::uint64_t length,
                                const std::vector<std::uint8_t>& expected, const char* what) {
        Requests requests;
        auto segment = requests.Fetch(downloader, url, offset, length);
        ASSERT_EQ(segment->state, HLS::kSegmentLoaded) << what << std::hex << " " << segment->error;
        EXPECT_TRUE(Bytes(*segment) == expected)
            << what << ": " << Bytes(*segment).size() << " bytes";
    }

    std::unique_ptr<testpeers::Peer> peer_;
    std::vector<std::uint8_t> bytes_;
    PropertyBag bag_;
    std::unique_ptr<stashd_test::TestServer> server_;
};

// A segment without a length is the whole resource, fetched whole: its bytes are kept at
// 0, so ranges read afterwards from the cache are the file's own.
TEST_P(CacheRanges, AWholeAnswerIsKeptAtZeroWhateverOffsetItsSegmentCarries) {
    auto downloader = Downloader();
    FetchAndCheck(*downloader, 79900, 0, "the whole, asked with an offset");
    EXPECT_EQ(WholeGets(1), 1);
    FetchAndCheck(*downloader, 79900, 1000, "a range at that offset");
    FetchAndCheck(*downloader, 150000, 50000, "a range at the end");
    FetchAndCheck(*downloader, 0, 0, "the whole again");
    // All of these came from the cache.
    EXPECT_EQ(WholeGets(1), 1);
    EXPECT_EQ(RangeGets("79900-80899", 0), 0);
    EXPECT_EQ(RangeGets("150000-199999", 0), 0);
}

// The first 171,832 bytes read as a range are not the whole: the whole is fetched (and
// from then on served by the cache, which now holds all of it).
TEST_P(CacheRanges, APrefixReadAsARangeIsNeverServedAsTheWhole) {
    auto downloader = Downloader();
    FetchAndCheck(*downloader, 0, 171832, "the prefix");
    EXPECT_EQ(RangeGets("0-171831", 1), 1);
    FetchAndCheck(*downloader, 0, 0, "the whole after the prefix");
    EXPECT_EQ(WholeGets(1), 1);
    if (GetParam() == Kind::kServer) downloader = Downloader();  // a later import
    FetchAndCheck(*downloader, 0, 0, "the whole once held");
    FetchAndCheck(*downloader, 171832, 28168, "the rest as a range");
    EXPECT_EQ(WholeGets(1), 1);
    EXPECT_EQ(RangeGets("171832-199999", 0), 0);
}

// A server that ignores ranges answers 200 with the whole: the range is cut out of it and
// kept at its own offset, and the whole is still fetched when asked for.
TEST_P(CacheRanges, ARangeCutOutOfAWholeAnswerIsKeptAtItsOffset) {
    fs::create_directories(peer_->Get("root") + "/noranges");
    WriteFile(peer_->Get("root") + "/noranges/Seg.ts", bytes_);
    const std::string url = "http://127.0.0.1:" + peer_->Get("port") + "/noranges/Seg.ts";
    const std::string line = "/noranges/Seg.ts \"";
    auto gets = [&](int least) {
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), line, least), line);
    };
    auto downloader = Downloader();
    auto fetch = [&](std::uint64_t offset, std::uint64_t length) {
        FetchAndCheck(*downloader, url, offset, length, "through a server ignoring ranges");
    };
    fetch(0, 5000);
    EXPECT_EQ(gets(1), 1);
    fetch(2000, 1000);  // inside the range kept
    fetch(0, 0);
    EXPECT_EQ(gets(2), 2);
    fetch(100000, 100000);
    fetch(0, 0);
    EXPECT_EQ(gets(2), 2);
}

// A server that answers a range with the bytes of another range, or with the whole (of
// just the range's length) under another status than 200 or 206, fails the segment, and
// nothing of its answer is kept: asked again, the range goes to the server again.
TEST_P(CacheRanges, AnAnswerForAnotherRangeLeavesNothingInTheCache) {
    const std::string log = peer_->Dir() + "/hostile.log";
    WriteFile(peer_->Dir() + "/Seg.ts", bytes_);
    WriteFile(peer_->Dir() + "/Small.ts",
              std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + 5000));
    HostileServer hostile(log, peer_->Dir());
    ASSERT_TRUE(hostile) << hostile.Error();
    auto downloader = Downloader();
    int requests_seen = 0;
    for (const char* path : {"/shifted/Seg.ts", "/whole203/Small.ts"}) {
        for (int round = 1; round <= 2; ++round) {
            Requests requests;
            auto segment = requests.Fetch(*downloader, hostile.Url(path), 1000, 5000);
            EXPECT_EQ(segment->state, HLS::kSegmentFailed) << path << " " << round;
            EXPECT_EQ(segment->error, HLS::kRangeNotAsked) << path << std::hex << segment->error;
            ++requests_seen;
            EXPECT_EQ(Occurrences(ReadTextOnceItHolds(log, "\n", requests_seen), "\n"),
                      requests_seen)
                << path << " " << round;
        }
    }
    // What a later fetch of the whole gets are the file's bytes.
    Requests requests;
    auto whole = requests.Fetch(*downloader, hostile.Url("/shifted/Seg.ts"));
    ASSERT_EQ(whole->state, HLS::kSegmentLoaded);
    EXPECT_TRUE(Bytes(*whole) == bytes_);
}

// A body that ends with its connection, without a length or chunks, may have been cut
// anywhere: the import takes the bytes that came, but they are never kept as the whole.
// The URL imported later goes to the server again and gets all of it, which is held from
// then on.
TEST_P(CacheRanges, ABodyEndedByItsConnectionIsNeverKeptAsTheWhole) {
    const std::string log = peer_->Dir() + "/hostile.log";
    WriteFile(peer_->Dir() + "/Cut.ts", bytes_);
    HostileServer hostile(log, peer_->Dir());
    ASSERT_TRUE(hostile) << hostile.Error();
    const std::string url = hostile.Url("/cutonce/Cut.ts");
    const std::string line = "/cutonce/Cut.ts\t-\n";
    auto downloader = Downloader();
    FetchAndCompare(*downloader, url, 0, 0,
                    std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + bytes_.size() / 2),
                    "the cut answer");
    EXPECT_EQ(Occurrences(ReadTextOnceItHolds(log, line, 1), line), 1);
    if (GetParam() == Kind::kServer) downloader = Downloader();  // a later import
    FetchAndCheck(*downloader, url, 0, 0, "the whole, later");
    EXPECT_EQ(Occurrences(ReadTextOnceItHolds(log, line, 2), line), 2);
    FetchAndCheck(*downloader, url, 0, 0, "the whole, held");
    EXPECT_EQ(Occurrences(ReadText(log), line), 2);
    // A body in chunks ends with its last chunk: that one is the whole, and is kept so.
    const std::string chunked = hostile.Url("/chunked/Cut.ts");
    FetchAndCheck(*downloader, chunked, 0, 0, "in chunks");
    if (GetParam() == Kind::kServer) downloader = Downloader();
    FetchAndCheck(*downloader, chunked, 0, 0, "in chunks, held");
    EXPECT_EQ(Occurrences(ReadText(log), "/chunked/Cut.ts\t"), 1);
}

// A server that answers a range from 0 with a total equal to the range's end tells the
// cache two lengths for one URL. Within one import the second total is a change of the
// resource (without validators its length is all that tells versions apart): that range is
// refused by name, never joined to the first. Whichever answer comes first, neither is
// taken for the whole: a later import of the whole goes to the server and gets all of it.
TEST_P(CacheRanges, TwoTotalsForOneUrlLeaveNoWholeBehind) {
    const std::string log = peer_->Dir() + "/hostile.log";
    HostileServer hostile(log, peer_->Dir());
    ASSERT_TRUE(hostile) << hostile.Error();
    for (const bool short_first : {true, false}) {
        const std::string name = short_first ? "ShortFirst.ts" : "ShortLast.ts";
        SCOPED_TRACE(name);
        WriteFile(peer_->Dir() + "/" + name, bytes_);
        const std::string url = hostile.Url("/shorttotal/" + name);
        auto downloader = Downloader();
        if (short_first) {
            FetchAndCheck(*downloader, url, 0, 50000, "told a total of 50,000");
        } else {
            FetchAndCheck(*downloader, url, 50000, 150000, "told the true total");
        }
        Requests requests;
        auto other = short_first ? requests.Fetch(*downloader, url, 50000, 150000)
                                 : requests.Fetch(*downloader, url, 0, 50000);
        EXPECT_EQ(other->state, HLS::kSegmentFailed);
        EXPECT_EQ(other->error, HLS::kResourceChanged) << std::hex << other->error;
        if (GetParam() == Kind::kServer) downloader = Downloader();  // a later import
        FetchAndCheck(*downloader, url, 0, 0, "the whole");
        const std::string whole = "/shorttotal/" + name + "\t-\n";
        EXPECT_EQ(Occurrences(ReadTextOnceItHolds(log, whole, 1), whole), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CacheRanges, ::testing::Values(Kind::kDisk, Kind::kServer), Name);

}  // namespace
