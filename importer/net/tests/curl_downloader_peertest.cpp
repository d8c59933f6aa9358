// The downloader against a real nginx: ranged segments, redirects, local files, result
// codes, TLS levels, request priorities and the end of the shared downloader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "importer/net/property_bag.h"
#include "importer/net/status_texts.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/peers/peer_process.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;

constexpr std::size_t kBig = 1 << 20;

class Downloader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = testpeers::Peer::Start("nginx").release();
        ASSERT_NE(peer_, nullptr) << testpeers::Peer::LastError();
        const std::string www = peer_->Get("root");
        for (const char* sub : {"media", "slow", "stall", "noranges", "local dir"})
            fs::create_directories(www + "/" + sub);
        big_ = new std::vector<std::uint8_t>(RandomBytes(kBig, 1));
        WriteFile(www + "/media/big.bin", *big_);
        WriteFile(www + "/noranges/big.bin", *big_);
        WriteFile(www + "/local dir/a b.bin",
                  std::vector<std::uint8_t>(big_->begin(), big_->begin() + 5000));
        WriteFile(www + "/slow/hold.bin", RandomBytes(48 * 1024, 2));
        WriteFile(www + "/stall/hold.bin", RandomBytes(4096, 3));
        ErrorMessages::RegisterImporterTables();
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
        delete big_;
    }
    void SetUp() override {
        ASSERT_NE(peer_, nullptr);
        unsetenv("KELIX_TLS_CA_FILE");
    }

    static std::string Http(const std::string& path) {
        return "http://127.0.0.1:" + peer_->Get("port") + path;
    }
    static std::string Https(const std::string& key, const std::string& path) {
        return "https://127.0.0.1:" + peer_->Get(key) + path;
    }
    // As the web source puts it there: one worker thread.
    static void OneWorker(PropertyBag& bag) {
        bag.Lock();
        bag.PutInt2(u"HTTP/WorkerCount", 1);
        bag.Unlock();
    }
    static std::string Log(const std::string& last) {
        return ReadTextOnceItHolds(peer_->Get("ranges_log"), last);
    }

    static testpeers::Peer* peer_;
    static std::vector<std::uint8_t>* big_;
};

testpeers::Peer* Downloader::peer_ = nullptr;
std::vector<std::uint8_t>* Downloader::big_ = nullptr;

TEST_F(Downloader, RangedSegmentsEqualCurlByteForByteAndCarryBothRangeHeaders) {
    PropertyBag bag;
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    EXPECT_EQ(downloader.WorkerCount(), 4u);  // without HTTP/WorkerCount
    EXPECT_FALSE(downloader.HasDiskCache());

    const std::uint64_t cuts[] = {0, 100, 150, 300000, 524288, 1000001, kBig};
    std::vector<HLS::CountedRef<HLS::Segment_Impl>> parts;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
        parts.push_back(
            requests.Queue(downloader, Http("/media/big.bin"), cuts[i], cuts[i + 1] - cuts[i]));
    std::vector<std::uint8_t> joined;
    for (auto& part : parts) {
        requests.Wait(*part);
        ASSERT_EQ(part->state, HLS::kSegmentLoaded) << std::hex << part->error;
        const auto bytes = Bytes(*part);
        EXPECT_EQ(bytes.size(), part->range_length);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(joined, *big_);

    // Every range as the curl tool fetches it.
    const std::string out = peer_->Dir() + "/curl.out";
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const std::string range = std::to_string(cuts[i]) + "-" + std::to_string(cuts[i + 1] - 1);
        const std::string command =
            "curl -s -r " + range + " -o '" + out + "' " + Http("/media/big.bin");
        ASSERT_EQ(system(command.c_str()), 0);
        const auto bytes = Bytes(*parts[i]);
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == ReadText(out)) << range;
    }

    const std::string log = Log("\"bytes=1000001-1048575\"");
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const std::string range = std::to_string(cuts[i]) + "-" + std::to_string(cuts[i + 1] - 1);
        EXPECT_EQ(Occurrences(log, "/media/big.bin \"bytes=" + range + "\" \"" + range + "\" 206"),
                  1)
            << range;
    }
}

TEST_F(Downloader, RedirectsAreFollowedAndALocalFileUrlIsDecoded) {
    PropertyBag bag;
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    for (const char* path : {"/goto/media/big.bin", "/redirect/media/big.bin"}) {
        auto segment = requests.Fetch(downloader, Http(path));
        ASSERT_EQ(segment->state, HLS::kSegmentLoaded) << path << std::hex << segment->error;
        EXPECT_EQ(Bytes(*segment), *big_);
        // Where the bytes came from: what a playlist's references resolve against.
        EXPECT_EQ(segment->final_url, Http("/media/big.bin")) << path;
    }
    EXPECT_EQ(requests.Fetch(downloader, Http("/media/big.bin"), 0, 10)->final_url, "");
    // A redirect to a missing file is judged by the final reply.
    auto missing = requests.Fetch(downloader, Http("/goto/media/none.bin"));
    EXPECT_EQ(missing->state, HLS::kSegmentFailed);
    EXPECT_EQ(missing->error, 0xB2E90194u);

    const std::string local = "file://" + peer_->Get("root") + "/local%20dir/a%20b.bin";
    auto whole = requests.Fetch(downloader, local);
    ASSERT_EQ(whole->state, HLS::kSegmentLoaded) << std::hex << whole->error;
    EXPECT_EQ(Bytes(*whole), std::vector<std::uint8_t>(big_->begin(), big_->begin() + 5000));
    auto ranged = requests.Fetch(downloader, local + "?ignored=1", 1000, 24);
    ASSERT_EQ(ranged->state, HLS::kSegmentLoaded);
    EXPECT_EQ(Bytes(*ranged),
              std::vector<std::uint8_t>(big_->begin() + 1000, big_->begin() + 1024));
    // Ending early after it was opened: failed, not loaded with part of the bytes.
    auto short_read = requests.Fetch(downloader, local, 4000, 2000);
    EXPECT_EQ(short_read->state, HLS::kSegmentFailed);
    EXPECT_EQ(short_read->error, HLS::kFileReadFailed);
    auto absent = requests.Fetch(downloader, "file://" + peer_->Get("root") + "/nothing.bin");
    EXPECT_EQ(absent->error, HLS::kFileReadFailed);
    auto bad = requests.Fetch(downloader, "file:///tmp/%FF%FE.bin");
    EXPECT_EQ(bad->error, HLS::kMalformedPath);
    // Only http and https go through libcurl.
    auto other = requests.Fetch(downloader, "ftp://127.0.0.1:" + peer_->Get("port") + "/x");
    EXPECT_EQ(other->error, 0xB2E80001u);
}

TEST_F(Downloader, FailuresGiveTheirCodesAndTexts) {
    PropertyBag bag;
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    auto text = [](std::uint32_t code) {
        return TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(code).CStr()));
    };

    auto missing = requests.Fetch(downloader, Http("/media/none.bin"));
    EXPECT_EQ(missing->state, HLS::kSegmentFailed);
    EXPECT_EQ(missing->error, 0xB2E90194u);
    EXPECT_EQ(text(missing->error), "HTTP 404: Not Found");

    // A port nobody listens on.
    auto refused = requests.Fetch(downloader, "http://127.0.0.1:1/x");
    EXPECT_EQ(refused->error, 0xB2E80007u);
    EXPECT_EQ(text(refused->error), "Curl couldn't connect");

    // Neither the self-signed server nor the test authority's server is trusted by default.
    auto self = requests.Fetch(downloader, Https("selfsigned_port", "/media/big.bin"), 0, 10);
    EXPECT_EQ(self->error, 0xB2E8003Cu);
    EXPECT_EQ(text(self->error), "Curl Peer failed verification");
    auto untrusted = requests.Fetch(downloader, Https("https_port", "/media/big.bin"), 0, 10);
    EXPECT_EQ(untrusted->error, 0xB2E8003Cu);
}

// A server that ignores Range (nginx's max_ranges 0, as Python's http.server) answers
// 200 with the whole file: the range is taken out of it, and the rest is not read.
// Reading through to a range past the segment size limit is refused by that cause.
TEST_F(Downloader, ARangeAnsweredWithTheWholeFileIsCutOutOfIt) {
    PropertyBag bag;
    bag.SetInt(u"HTTP/MaxSegmentKB", 512);
    OneWorker(bag);
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    const struct {
        std::uint64_t offset, length;
    } ranges[] = {{0, 100}, {1000, 24}, {65535, 70000}, {512 * 1024 - 10, 10}};
    for (const auto& r : ranges) {
        auto part = requests.Fetch(downloader, Http("/noranges/big.bin"), r.offset, r.length);
        ASSERT_EQ(part->state, HLS::kSegmentLoaded) << r.offset << std::hex << " " << part->error;
        EXPECT_TRUE(Bytes(*part) == std::vector<std::uint8_t>(big_->begin() + r.offset,
                                                              big_->begin() + r.offset + r.length))
            << r.offset;
    }
    auto past = requests.Fetch(downloader, Http("/noranges/big.bin"), 512 * 1024 - 10, 11);
    EXPECT_EQ(past->state, HLS::kSegmentFailed);
    EXPECT_EQ(past->error, HLS::kRangesIgnored);
    EXPECT_EQ(TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(past->error).CStr())),
              "The server ignores byte ranges (it answers with the whole file) and the range "
              "lies past the segment size limit (HTTP/MaxSegmentKB)");
    // A range past the end of a file sent whole: short, not loaded.
    WriteFile(peer_->Get("root") + "/noranges/small.bin", RandomBytes(5000, 4));
    auto beyond = requests.Fetch(downloader, Http("/noranges/small.bin"), 4990, 20);
    EXPECT_EQ(beyond->state, HLS::kSegmentFailed);
    EXPECT_EQ(beyond->error, 0xB2E80012u);  // "Curl Partial File"
    // Each was asked with its range and answered whole.
    const std::string log = Log("/noranges/small.bin \"bytes=4990-5009\"");
    EXPECT_EQ(Occurrences(log, "/noranges/big.bin \"bytes=1000-1023\" \"1000-1023\" 200"), 1);
}

// A playlist's download, as the sessions make it (kept at time -2).
HLS::CountedRef<HLS::Segment_Impl> FetchPlaylist(HLS::ICURLDownloader& downloader,
                                                 const std::string& url) {
    HLS::SegmentContainer container;
    auto segment = container.NewSegment();
    segment->SetURI(url);
    segment->start_time = -2.0;
    segment->state = HLS::kSegmentLoading;
    container.InsertSegment(segment);
    downloader.Queue(segment, 1);
    container.WaitForSegment(*segment);
    return segment;
}

// Storage that keeps its files compressed sends them so (Content-Encoding: gzip): a
// playlist asks for that, a segment and a range ask for the file itself and get it
// compressed only from a server that sends nothing else. Whatever comes is taken decoded,
// and the size limits hold for the decoded bytes. A range is cut out of a compressed whole,
// and refused when the server sends a range of the compressed form.
TEST_F(Downloader, CompressedAnswersAreDecodedAndRangesStayExact) {
    const std::string www = peer_->Get("root");
    const std::vector<std::uint8_t> small(big_->begin(), big_->begin() + 300000);
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; text.size() < 200000; ++i)
        text += "#EXTINF:2.000,\nsegment" + std::to_string(i) + ".ts\n";
    const std::vector<std::uint8_t> playlist(text.begin(), text.end());
    for (const char* folder : {"gzip-always", "gzip-on"}) {
        const std::string dir = www + "/" + folder;
        fs::create_directories(dir);
        WriteFile(dir + "/small.bin", small);
        WriteFile(dir + "/list.m3u8", playlist);
        WriteFile(dir + "/zeros.m3u8", std::vector<std::uint8_t>(600 * 1024, '#'));
        WriteFile(dir + "/zeros.bin", std::vector<std::uint8_t>(600 * 1024, 0));
        // gzip-on keeps each file beside its compressed form.
        const std::string keep = std::string(folder) == "gzip-on" ? "-k " : "";
        ASSERT_EQ(system(("cd '" + dir + "' && gzip -n " + keep + "*").c_str()), 0);
    }
    PropertyBag bag;
    bag.SetInt(u"HTTP/MaxSegmentKB", 512);
    bag.SetInt(u"HTTP/MaxPlaylistKB", 512);
    OneWorker(bag);
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    const struct {
        std::uint64_t offset, length;
    } ranges[] = {{0, 100}, {1000, 24}, {65535, 70000}, {299990, 10}};
    for (const char* folder : {"/gzip-always/", "/gzip-on/"}) {
        SCOPED_TRACE(folder);
        const std::string at = folder;
        auto list = FetchPlaylist(downloader, Http(at + "list.m3u8"));
        ASSERT_EQ(list->state, HLS::kSegmentLoaded) << std::hex << list->error;
        EXPECT_TRUE(Bytes(*list) == playlist);
        auto whole = requests.Fetch(downloader, Http(at + "small.bin"));
        ASSERT_EQ(whole->state, HLS::kSegmentLoaded) << std::hex << whole->error;
        EXPECT_TRUE(Bytes(*whole) == small);
        EXPECT_EQ(whole->resource_length, small.size());
        for (const auto& r : ranges) {
            auto part = requests.Fetch(downloader, Http(at + "small.bin"), r.offset, r.length);
            ASSERT_EQ(part->state, HLS::kSegmentLoaded)
                << r.offset << std::hex << " " << part->error;
            EXPECT_TRUE(Bytes(*part) ==
                        std::vector<std::uint8_t>(small.begin() + r.offset,
                                                  small.begin() + r.offset + r.length))
                << r.offset;
        }
        // 600 KiB decoded from a few KiB sent: past the 512 KiB limits.
        auto zeros = FetchPlaylist(downloader, Http(at + "zeros.m3u8"));
        EXPECT_EQ(zeros->state, HLS::kSegmentFailed);
        EXPECT_EQ(zeros->error, HLS::kDownloadTooLarge) << std::hex << zeros->error;
    }
    auto zeros = requests.Fetch(downloader, Http("/gzip-always/zeros.bin"));
    EXPECT_EQ(zeros->state, HLS::kSegmentFailed);
    EXPECT_EQ(zeros->error, HLS::kDownloadTooLarge) << std::hex << zeros->error;
    // The playlist came compressed from both; the segment and its range compressed only
    // where nothing else is kept (the range then cut out of the whole).
    const std::string log = Log("/gzip-always/zeros.bin \"-\"");
    for (const char* folder : {"/gzip-always/", "/gzip-on/"}) {
        const std::regex sent(std::string(folder) + "list[.]m3u8 \"-\" \"-\" 200 ([0-9]+) ");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, sent)) << log;
        EXPECT_LT(std::stoul(m[1].str()), playlist.size() / 4) << folder;
    }
    EXPECT_EQ(Occurrences(log, "/gzip-on/small.bin \"-\" \"-\" 200 300000 "), 1) << log;
    EXPECT_EQ(Occurrences(log, "/gzip-on/small.bin \"bytes=1000-1023\" \"1000-1023\" 206 24 "), 1)
        << log;
    EXPECT_EQ(Occurrences(log, "/gzip-always/small.bin \"bytes=1000-1023\" \"1000-1023\" 200 "), 1)
        << log;

    HostileServer hostile(peer_->Dir() + "/hostile.log", www + "/gzip-on");
    ASSERT_TRUE(hostile) << hostile.Error();
    auto whole = requests.Fetch(downloader, hostile.Url("/gzipped/small.bin"));
    ASSERT_EQ(whole->state, HLS::kSegmentLoaded) << std::hex << whole->error;
    EXPECT_TRUE(Bytes(*whole) == small);
    auto part = requests.Fetch(downloader, hostile.Url("/gzipped/small.bin"), 1000, 24);
    EXPECT_EQ(part->state, HLS::kSegmentFailed);
    EXPECT_EQ(part->error, HLS::kRangeEncoded) << std::hex << part->error;
    EXPECT_EQ(part->ByteCount(), 0u);
    EXPECT_EQ(TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(part->error).CStr())),
              "The server answered a byte range of a compressed form of its resource "
              "(Content-Encoding), though the range was asked for unencoded: its bytes are not "
              "those the playlist's EXT-X-BYTERANGE names");
}

// An answer's body goes into one buffer: of the size its answer announced, taken in one
// growth from the first block (nothing gathered afterwards), or, where no size is
// announced (a compressed answer), grown by doubling, its moves under twice its bytes.
// The segment's bytes are that buffer, or one copy of it where it has much room to spare.
TEST_F(Downloader, AnAnswerComesInOneBufferAndIsKeptWithoutACopy) {
    const std::string www = peer_->Get("root");
    // Served compressed whatever the request asks (no length of the decoded body).
    const std::string dir = www + "/gzip-always/whole";
    fs::create_directories(dir);
    WriteFile(dir + "/big.bin", *big_);
    ASSERT_EQ(system(("cd '" + dir + "' && gzip -n big.bin").c_str()), 0);
    PropertyBag bag;
    OneWorker(bag);
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    const struct {
        const char* path;
        bool announced;
    } cases[] = {{"/media/big.bin", true},
                 {"/noranges/big.bin", true},
                 {"/gzip-always/whole/big.bin", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::uint64_t moved_before = TK::StreamBuffer_Impl::MovedBytes();
        const std::uint64_t gathered_before = HLS::Segment_Impl::GatheredBytes();
        auto whole = requests.Fetch(downloader, Http(c.path));
        const std::uint64_t moved = TK::StreamBuffer_Impl::MovedBytes() - moved_before;
        const std::uint64_t gathered = HLS::Segment_Impl::GatheredBytes() - gathered_before;
        ASSERT_EQ(whole->state, HLS::kSegmentLoaded) << std::hex << whole->error;
        EXPECT_TRUE(Bytes(*whole) == *big_);
        ASSERT_TRUE(whole->data_buffer);
        const auto* sample = whole->sample.Peek();
        ASSERT_NE(sample, nullptr);
        const auto* chunk = sample->FirstChunk();
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(sample->NextChunk(chunk), nullptr);
        EXPECT_EQ(chunk->buffer.Get(), whole->data_buffer.Get());
        if (c.announced) {
            // The first block's bytes moved once, to a buffer of exactly the body's size,
            // which is the segment's: nothing gathered.
            EXPECT_LE(moved, HLS::kPoolBlockSize);
            EXPECT_EQ(gathered, 0u);
            EXPECT_EQ(whole->data_buffer->Capacity(), kBig);
        } else {
            // Doubling moves under twice the bytes; gathered at most once, where the room
            // doubling left past them would stay held.
            EXPECT_LT(moved, 2 * kBig);
            EXPECT_LE(gathered, kBig);
            EXPECT_LE(whole->data_buffer->Capacity(), kBig + kBig / 8 + HLS::kPoolBlockSize);
        }
    }
}

TEST_F(Downloader, TheMinimumTlsVersionSelectsTheLibraryLevel) {
    setenv("KELIX_TLS_CA_FILE", peer_->Get("ca").c_str(), 1);
    struct Case {
        const char16_t* minimum;
        const char* key;
        bool loads;
    } cases[] = {
        {u"1.3", "tls12_port", false}, {u"1.3", "tls13_port", true}, {u"1.2", "tls12_port", true},
        {u"1.4", "tls12_port", true},  {u"1.2", "https_port", true},
    };
    for (const auto& c : cases) {
        PropertyBag bag;
        bag.SetString(u"HTTP/TLS/MinVersion", c.minimum);
        OneWorker(bag);
        Requests requests;
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        EXPECT_EQ(downloader.WorkerCount(), 1u);
        auto segment = requests.Fetch(downloader, Https(c.key, "/media/big.bin"), 10, 90);
        EXPECT_EQ(segment->state, c.loads ? HLS::kSegmentLoaded : HLS::kSegmentFailed)
            << TK::Utf16ToUtf8(c.minimum) << " " << c.key << std::hex << " " << segment->error;
        if (c.loads) {
            EXPECT_EQ(Bytes(*segment),
                      std::vector<std::uint8_t>(big_->begin() + 10, big_->begin() + 100));
        } else {
            EXPECT_EQ(segment->error, 0xB2E80023u);  // "Curl SSL connect error"
        }
    }
    unsetenv("KELIX_TLS_CA_FILE");
}

TEST_F(Downloader, RequestsStartByPriorityThenInQueueingOrder) {
    PropertyBag bag;
    OneWorker(bag);
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    // The only worker is held by the slow location while the three are queued.
    auto holder = requests.Queue(downloader, Http("/slow/hold.bin"));
    auto first = requests.Queue(downloader, Http("/media/big.bin"), 1, 1, 1);
    auto third = requests.Queue(downloader, Http("/media/big.bin"), 2, 1, 0);
    auto second = requests.Queue(downloader, Http("/media/big.bin"), 3, 1, 1);
    for (auto* s : {&holder, &first, &second, &third}) {
        requests.Wait(**s);
        EXPECT_EQ((*s)->state, HLS::kSegmentLoaded);
    }
    const std::string log = Log("\"bytes=2-2\"");
    const auto at = [&log](const std::string& range) {
        return log.find("\"bytes=" + range + "\"");
    };
    const auto hold = log.find("/slow/hold.bin");
    ASSERT_NE(hold, std::string::npos);
    EXPECT_LT(hold, at("1-1"));
    EXPECT_LT(at("1-1"), at("3-3"));
    EXPECT_LT(at("3-3"), at("2-2"));
    EXPECT_NE(at("2-2"), std::string::npos);
}

TEST_F(Downloader, TheLastReleaseStopsTheSharedDownloaderAndFailsWhatIsQueued) {
    PropertyBag bag;
    OneWorker(bag);
    Requests requests;
    HLS::CURLDownloader* shared = HLS::AcquireSharedDownloader(bag);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(HLS::AcquireSharedDownloader(bag), shared);
    auto holder = requests.Queue(*shared, Http("/stall/hold.bin"));
    auto queued = requests.Queue(*shared, Http("/media/big.bin"), 0, 10);
    auto raised = requests.Queue(*shared, Http("/media/big.bin"), 10, 10, 0);
    EXPECT_TRUE(shared->RaisePriority(raised, 1));
    EXPECT_FALSE(shared->RaisePriority(raised, 0));
    HLS::ReleaseSharedDownloader();  // one holder is left: it keeps running
    // Until the worker has taken the stalled request (up to 60 s).
    for (int i = 0; i < 6000 && shared->QueuedCount() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(shared->QueuedCount(), 2u);
    // The stalled transfer is aborted rather than waited for.
    HLS::ReleaseSharedDownloader();
    for (auto* s : {&queued, &raised}) {
        requests.Wait(**s);
        EXPECT_EQ((*s)->state, HLS::kSegmentFailed);
        EXPECT_EQ((*s)->error, HLS::kCancelledAtStop);
    }
    EXPECT_EQ(holder->state, HLS::kSegmentFailed);
    EXPECT_EQ(holder->error, 0xB2E8002Au);  // "Curl aborted by callback"
}

TEST_F(Downloader, AStalledServerIsGivenUpAfterTheLowSpeedTime) {
    PropertyBag bag;
    OneWorker(bag);
    bag.SetInt(u"HTTP/LowSpeedLimit", 1000);
    bag.SetInt(u"HTTP/LowSpeedSeconds", 1);
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    auto stalled = requests.Fetch(downloader, Http("/stall/hold.bin"));
    EXPECT_EQ(stalled->state, HLS::kSegmentFailed);
    EXPECT_EQ(stalled->error, 0xB2E8001Cu);  // "Curl operation timed out"
}

}  // namespace

namespace {

// The sign-in manager as the workers see it: a token the test sets.
std::string test_token;

struct TestAuthority : HLS::IBearerTokenSource {
    std::string FetchBearerToken() override { return test_token; }
};

HLS::IBearerTokenSource* MakeTestAuthority(PropertyBag&) {
    return new TestAuthority();
}

TEST_F(Downloader, TheTokenAndReferrerGoOutAndANewTokenStartsAFreshConnection) {
    PropertyBag bag;
    OneWorker(bag);
    bag.SetString(u"HTTP/Referrer", u"https://ref.example/app");
    HLS::SetAuthorityManagerFactory(&MakeTestAuthority);
    Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    HLS::SetAuthorityManagerFactory(nullptr);
    const char* tokens[] = {"alpha", "alpha", "beta", "", ""};
    for (int i = 0; i < 5; ++i) {
        test_token = tokens[i];
        auto segment = requests.Fetch(downloader, Http("/media/big.bin"), 100 + i, 1);
        ASSERT_EQ(segment->state, HLS::kSegmentLoaded);
    }
    const std::string log = Log("\"bytes=104-104\"");
    auto line = [&log](int i) {
        const std::string range = std::to_string(100 + i) + "-" + std::to_string(100 + i);
        const auto at = log.find("\"bytes=" + range + "\"");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    auto connection = [&line](int i) {
        const std::string text = line(i);
        const auto at = text.find("connection=");
        return text.substr(at + 11, text.find(' ', at) - at - 11);
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(line(i).find("\"https://ref.example/app\""), std::string::npos) << line(i);
        const std::string authorization =
            *tokens[i] ? std::string("\"Bearer ") + tokens[i] + "\"" : std::string("\"-\"");
        EXPECT_NE(line(i).find(authorization), std::string::npos) << line(i);
    }
    EXPECT_EQ(connection(0), connection(1));  // an unchanged token keeps the handle
    EXPECT_NE(connection(1), connection(2));  // a new token starts afresh
    EXPECT_NE(connection(2), connection(3));  // and so does dropping it
    EXPECT_EQ(connection(3), connection(4));
}

}  // namespace
