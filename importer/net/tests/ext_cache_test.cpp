/*
 * Runs the external segment cache and its socket client against a fake server that records
 * requests and plays back queued answers. A fixture test starts the server on the socket in its
 * own temporary folder, connects a cache, queues answers and calls Get or Put; it then checks the
 * result, the segment's bytes, the recorded requests and whether the connection survived. The
 * server has to listen before the cache connects, and an answer is queued before the call that
 * takes it. The remaining tests cover connecting itself: a missing or unusable path, nobody
 * listening, and a server run by another user.
 */
#include "importer/net/ext_cache.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <boost/asio/error.hpp>

#include "fake_stashd.h"
#include "importer/net/segment.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/stream_record.h"
#include "toolkit/utf.h"

namespace fs = std::filesystem;
using testing_stashd::FakeServer;

namespace {

class ExtCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be writable and not a pointer
        // to a literal.
        char pattern[] = "/tmp/kelix-extcache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        socket_ = (folder_ / "fake.socket").string();
        pool_ = TK::StreamBufferPool_Impl::Create();
        // Eight buffers of 256 bytes hold 2048 in all, enough for the largest reply here, 1000
        // bytes.
        ASSERT_TRUE(pool_->AddBuffers(8, 256, 8, 0));
    }
    void TearDown() override {
        // With an error code passed in, remove_all reports a failed removal there instead of
        // throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Needs a server already listening at socket_. A failed connection is reported but the cache
    // is returned all the same, so the test goes on.
    std::unique_ptr<HLS::ExtCache> Connected() {
        auto cache = std::make_unique<HLS::ExtCache>(pool_.Get());
        // Set before the path is applied, since applying it also connects. The short limit bounds
        // the wait in the test whose server falls silent.
        cache->SetTimeLimit(std::chrono::milliseconds(300));
        EXPECT_EQ(HLS::ExtCache::ApplySocketPath(TK::Utf8ToUtf16(socket_), *cache),
                  HLS::kCacheSuccess);
        return cache;
    }

    // A length of 0 asks for the whole resource; the offset then plays no part in the request.
    static HLS::CountedRef<HLS::Segment_Impl> Segment(const std::string& url, std::uint64_t offset,
                                                      std::uint64_t length) {
        HLS::CountedRef<HLS::Segment_Impl> s(new HLS::Segment_Impl());
        s->SetURI(url);
        s->range_offset = offset;
        s->range_length = length;
        return s;
    }

    // Byte i is seed + 7 * i modulo 256, so seed 3 starts 3, 10, 17. Another seed gives other
    // bytes, which tells one payload from another.
    static std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
        return out;
    }

    static std::vector<std::uint8_t> Contents(HLS::Segment_Impl& s) {
        std::vector<std::uint8_t> out(s.ByteCount());
        // A segment that received nothing may have no sample at all; the result is then an empty
        // vector.
        if (auto* sample = s.sample.Peek()) sample->Read(out.data(), s.ByteCount());
        return out;
    }

    fs::path folder_;
    std::string socket_;
    TK::StreamBufferPool_Impl::Handle pool_;
};

TEST_F(ExtCacheTest, GetSendsTheKeyAndTakesAPayloadOfTheExpectedSize) {
    FakeServer server(socket_);
    auto cache = Connected();
    const auto payload = Bytes(1000, 3);
    server.Queue(FakeServer::Ok(payload));
    auto segment = Segment("HTTP://Host.Example/Seg%41.ts?Token=X", 4096, 1000);
    ASSERT_EQ(cache->Get(*segment), HLS::kCacheSuccess);
    EXPECT_EQ(Contents(*segment), payload);
    // 1000 bytes fill four buffers of 256.
    int chunks = 0;
    for (auto* c = segment->sample.Peek()->FirstChunk(); c;
         c = segment->sample.Peek()->NextChunk(c))
        ++chunks;
    // Three full buffers carry 768 bytes and the fourth the remaining 232.
    EXPECT_EQ(chunks, 4);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.header.code, KRVD::kRFetch);
    EXPECT_EQ(r.header.version, 258);
    EXPECT_EQ(r.header.offset, 4096u);
    EXPECT_EQ(r.header.length, 1000u);
    EXPECT_EQ(r.header.size2, 0u);
    const std::string body1(r.body1.begin(), r.body1.end());
    // The first body's size covers the key, the NUL that ends it and the record behind it.
    EXPECT_EQ(r.header.size1, body1.size());
    // Scheme and host in lower case; path and query as written; then the version this
    // import confirmed: none yet.
    const std::string key = std::string("http://host.example/Seg%41.ts?Token=X") + '\0';
    // %41 must stay as written and not become A: only scheme and host are normalised, so otherwise
    // the same resource would get a different key.
    EXPECT_EQ(body1.substr(0, key.size()), key);
    std::size_t used = 0;
    const auto told =
        KRVD::ReadStreamRecord(r.body1.data() + key.size(), r.body1.size() - key.size(), &used);
    ASSERT_TRUE(told);
    // The record has to end exactly where the body ends, with no stray bytes after it.
    EXPECT_EQ(key.size() + used, body1.size());
    EXPECT_EQ(told->flags, 0);
    EXPECT_FALSE(told->HasValidators());
}

TEST_F(ExtCacheTest, WhatCountsAsAHit) {
    struct Case {
        // With a length given, only exactly that many bytes are a hit, so 999 for 1000 is a miss.
        // With 0 the length is unknown and any payload that is not empty counts.
        std::uint64_t expected;
        FakeServer::Answer answer;
        bool hit;
    } cases[] = {
        {1000, FakeServer::Ok(Bytes(999, 1)), false},
        {1000, FakeServer::Ok(Bytes(1000, 1)), true},
        {0, FakeServer::Ok({}), false},
        {0, FakeServer::Ok(Bytes(10, 1)), true},
        {0, FakeServer::Error(0x0000000200000001ull), false},
    };
    FakeServer server(socket_);
    auto cache = Connected();
    for (auto& c : cases) {
        server.Queue(c.answer);
        auto segment = Segment("http://h/a.ts", 0, c.expected);
        EXPECT_EQ(cache->Get(*segment) == HLS::kCacheSuccess, c.hit) << c.expected;
        if (!c.hit) {
            // The 999 bytes of the short reply must not stay in the segment after the miss.
            EXPECT_EQ(segment->ByteCount(), 0u);
        }
        // None of these ends the connection.
        EXPECT_TRUE(cache->IsConnected());
    }
    // One connection for all five cases shows that none was quietly dropped and made again.
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ExtCacheTest, PutWritesHeaderKeyAndEveryChunkAndReadsTheReply) {
    FakeServer server(socket_);
    auto cache = Connected();
    // The range length of 377 is the sum of the two chunks added below, 300 and 77 bytes.
    auto segment = Segment("http://h/B.ts", 1024, 377);
    segment->resource_length = 5000;
    segment->version.etag = "\"e1\"";
    segment->fresh_until = 1700000000;
    const auto first = Bytes(300, 9), second = Bytes(77, 40);
    for (const auto* part : {&first, &second}) {
        auto buffer = TK::StreamBuffer_Impl::Construct();
        ASSERT_TRUE(buffer->Allocate(part->size(), 1, 0));
        std::memcpy(buffer->Data(), part->data(), part->size());
        segment->AddChunk(buffer, static_cast<std::uint32_t>(part->size()));
    }
    server.Queue(FakeServer::Ok());
    EXPECT_EQ(cache->Put(*segment), HLS::kCacheSuccess);
    server.Queue(FakeServer::Error(KRVD::ErrorWord(KRVD::CacheWriteError)));
    // The request itself went out whole; a refusal in the server's reply is reported as a failed
    // read, not a failed write.
    EXPECT_EQ(cache->Put(*segment), HLS::kCacheReadFailed);
    // An error word with a zero half reads as success.
    server.Queue(FakeServer::Error(0x0000000200000000ull));
    EXPECT_EQ(cache->Put(*segment), HLS::kCacheSuccess);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto& r = requests[0];
    EXPECT_EQ(r.header.code, KRVD::kRStore);
    EXPECT_EQ(r.header.offset, 1024u);
    // The header's length and its second size differ on purpose: 5000 is the resource, 377 the
    // part being stored.
    EXPECT_EQ(r.header.length, 5000u);  // the whole resource's length
    EXPECT_EQ(r.header.size2, 377u);
    // The path keeps its case; the answer's version and length follow the key.
    const std::string key = std::string("http://h/B.ts") + '\0';
    EXPECT_EQ(std::string(r.body1.begin(), r.body1.begin() + key.size()), key);
    const auto record =
        KRVD::ReadStreamRecord(r.body1.data() + key.size(), r.body1.size() - key.size());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->etag, "\"e1\"");
    EXPECT_EQ(record->length, 5000u);
    EXPECT_EQ(record->fresh_until, 1700000000u);
    EXPECT_EQ(record->flags, 0);
    std::vector<std::uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    // The chunks arrive as one body in the order they were added, with nothing between them.
    EXPECT_EQ(r.body2, both);

    segment->cacheable = false;
    // A segment that may not be cached is a success without any exchange, so the request count
    // stays at 3.
    EXPECT_EQ(cache->Put(*segment), HLS::kCacheSuccess);
    EXPECT_EQ(server.Requests().size(), 3u);

    // A whole answer's bytes lie at 0, whatever offset the segment carries; its length is
    // the bytes'. A fetch of the whole asks for length 0 from 0.
    segment->cacheable = true;
    segment->range_offset = 79900;
    // A range length of 0 marks a whole answer, which makes the offset of 79900 meaningless; the
    // store must go out with offset 0.
    segment->range_length = 0;
    segment->resource_length = 377;
    server.Queue(FakeServer::Ok());
    EXPECT_EQ(cache->Put(*segment), HLS::kCacheSuccess);
    server.Queue(FakeServer::Ok(both));
    auto again = Segment("http://h/B.ts", 79900, 0);
    ASSERT_EQ(cache->Get(*again), HLS::kCacheSuccess);
    // The fetch did not know the length; it is filled in from the 377 bytes that came.
    EXPECT_EQ(again->resource_length, 377u);
    const auto last = server.Requests();
    ASSERT_EQ(last.size(), 5u);
    // Requests 0 to 2 are the earlier stores, 3 is the store of the whole answer and 4 the fetch.
    EXPECT_EQ(last[3].header.offset, 0u);
    EXPECT_EQ(last[3].header.length, 377u);
    EXPECT_EQ(last[4].header.code, KRVD::kRFetch);
    EXPECT_EQ(last[4].header.offset, 0u);
    EXPECT_EQ(last[4].header.length, 0u);
}

TEST_F(ExtCacheTest, AFailedExchangeDropsTheConnection) {
    FakeServer server(socket_);
    auto cache = Connected();
    // Half a reply, then silence: the read runs out of time.
    auto half = FakeServer::Ok(Bytes(100, 0));
    half.bytes.resize(30);
    // The server keeps the connection open after 30 bytes, so only the 300 ms limit ends the read.
    half.stall = true;
    server.Queue(half);
    auto segment = Segment("http://h/c.ts", 0, 100);
    EXPECT_EQ(cache->Get(*segment), HLS::kCacheMiss);
    EXPECT_FALSE(cache->IsConnected());
    // Nothing of the broken reply is read as the next one: the next exchange fails at once.
    EXPECT_EQ(cache->Put(*segment), HLS::kCacheWriteFailed);
    EXPECT_EQ(cache->Get(*segment), HLS::kCacheMiss);
    EXPECT_EQ(server.Requests().size(), 1u);

    // A fresh connection reads replies from a clean start.
    server.Queue(FakeServer::Ok(Bytes(100, 5)));
    // Connect returns an error code, so false means that it connected.
    ASSERT_FALSE(cache->Connect());
    ASSERT_EQ(cache->Get(*segment), HLS::kCacheSuccess);
    EXPECT_EQ(Contents(*segment), Bytes(100, 5));
}

TEST_F(ExtCacheTest, RepliesBeyondTheBoundOrBeyondOneReplyBreakTheConnection) {
    FakeServer server(socket_);
    auto cache = Connected();
    cache->SetReplyLimit(4096);
    KRVD::MessageHeader huge;
    // The header announces 2^40 bytes and no body follows. That is far beyond the limit of 4096,
    // so the fetch misses and the connection goes.
    KRVD::MakeOkReply(huge, 1ull << 40);
    server.Queue(FakeServer::Reply(huge));
    auto segment = Segment("http://h/d.ts", 0, 0);
    EXPECT_EQ(cache->Get(*segment), HLS::kCacheMiss);
    EXPECT_FALSE(cache->IsConnected());

    ASSERT_FALSE(cache->Connect());
    auto twice = FakeServer::Ok(Bytes(10, 0));
    auto again = FakeServer::Ok(Bytes(10, 0));
    // Both replies leave in one answer. Nobody asked for the second, and on a kept connection it
    // would be taken for the reply to the next request.
    twice.bytes.insert(twice.bytes.end(), again.bytes.begin(), again.bytes.end());
    server.Queue(twice);
    EXPECT_EQ(cache->Get(*segment), HLS::kCacheMiss);
    EXPECT_FALSE(cache->IsConnected());
}

// A server that closes the connection before any byte of its reply (as it closes an idle
// one just as a request goes out): the request is sent once more on a new connection.
// Closed again, the exchange fails: a request is sent at most twice.
TEST_F(ExtCacheTest, ARequestMetByAClosedConnectionIsSentOnceMoreOnANewOne) {
    struct Case {
        const char* name;
        int closes;  // answers that close without a reply, before an Ok
        std::uint32_t put;
        std::size_t requests;
        bool connected;
    } cases[] = {
        {"closed once", 1, HLS::kCacheSuccess, 2, true},
        {"closed twice", 2, HLS::kCacheReadFailed, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(socket_);
        auto cache = Connected();
        for (int i = 0; i < c.closes; ++i) {
            // This answer has no bytes: the server takes the request and closes.
            FakeServer::Answer nothing;
            nothing.close = true;
            server.Queue(nothing);
        }
        // In the second case this answer stays unused, because no third request is sent.
        server.Queue(FakeServer::Ok());
        auto segment = Segment("http://h/e.ts", 0, 0);
        segment->AddChunk(TK::StreamBuffer_Impl::Handle(), 16);  // zero bytes without a buffer
        EXPECT_EQ(cache->Put(*segment), c.put);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (const auto& r : requests) {
            EXPECT_EQ(r.header.code, KRVD::kRStore);
            // The repeated request must carry the whole body again, here 16 zeros for a chunk that
            // has a size but no buffer.
            EXPECT_EQ(r.body2, std::vector<std::uint8_t>(16, 0));
        }
        // Two in both cases: the first connection and the single new one.
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_EQ(cache->IsConnected(), c.connected);
    }
}

// A reply cut after its first bytes is never asked for again: the server did answer.
TEST_F(ExtCacheTest, ARequestWhoseReplyBeganIsNotSentAgain) {
    FakeServer server(socket_);
    auto cache = Connected();
    auto cut = FakeServer::Ok(Bytes(100, 0));
    cut.bytes.resize(10);
    cut.close = true;
    server.Queue(cut);
    // This answer would turn a repeated request into a hit, so a wrong resend could not pass
    // unnoticed.
    server.Queue(FakeServer::Ok(Bytes(100, 0)));
    auto segment = Segment("http://h/f.ts", 0, 100);
    EXPECT_EQ(cache->Get(*segment), HLS::kCacheMiss);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(cache->IsConnected());
}

TEST(StashdClient, AClientWithoutASocketPathDoesNotConnect) {
    KRVD::stashdClient client;
    EXPECT_FALSE(client.configured());
    EXPECT_EQ(client.Connect(), KRVD::make_error_code(KRVD::ObjectNotInitialised));
    EXPECT_FALSE(client.IsConnected());
}

TEST(StashdClient, WithNoServerConnectingGivesUpAfterItsRetries) {
    char pattern[] = "/tmp/kelix-noserver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    KRVD::stashdClient client;
    // The folder exists but holds no such socket. The client reports this as a refused connection
    // too.
    client.SetPaths(TK::Utf8ToUtf16(std::string(pattern) + "/none.socket"));
    const auto start = std::chrono::steady_clock::now();
    const auto ec = client.Connect();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
    // Five attempts with four pauses of 500 ms between them.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_FALSE(client.IsConnected());
    rmdir(pattern);
}

// A socket path that does not convert whole would name another socket, where another
// server may listen: such a path is refused, and nothing connects there.
TEST_F(ExtCacheTest, ASocketPathThatDoesNotConvertWholeIsRefused) {
    const std::u16string folder = TK::Utf8ToUtf16(folder_.string());
    struct Case {
        const char* what;
        std::u16string configured;
        // A server listens here, so a lossy conversion would reach it and be counted. Dropping the
        // high surrogate or stopping at the NUL leads to fake.socket; encoding the low surrogate
        // on its own gives the bytes ED B0 80.
        std::string elsewhere;  // where the path would have led
    };
    const Case cases[] = {
        {"lone high surrogate", folder + u"/fake\xD800.socket", socket_},
        {"lone low surrogate", folder + u"/fake\xDC00.socket",
         folder_.string() + "/fake\xED\xB0\x80.socket"},
        {"NUL", folder + u"/fake.socket" + std::u16string(1, u'\0') + u"x", socket_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(c.elsewhere);
        KRVD::stashdClient client;
        client.SetPaths(c.configured);
        EXPECT_EQ(client.Connect(), boost::asio::error::invalid_argument);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(server.Connections(), 0);
    }
    // A path with a pair of surrogates is a path like any other.
    const std::u16string paired = folder + u"/fake\xD83D\xDE00.socket";
    // D83D and DE00 together are U+1F600, which is F0 9F 98 80 in UTF-8.
    FakeServer server(folder_.string() + "/fake\xF0\x9F\x98\x80.socket");
    KRVD::stashdClient client;
    client.SetPaths(paired);
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(client.IsConnected());
}

// ApplySocketProperty asks no more of a bag than this GetString, which answers false and leaves
// the output alone when the name is missing.
struct Bag {
    std::map<std::u16string, std::u16string> values;
    bool GetString(const char16_t* name, std::u16string& out) {
        auto it = values.find(name);
        if (it == values.end()) return false;
        out = it->second;
        return true;
    }
};

TEST_F(ExtCacheTest, ApplySocketPropertyReadsCacheSocket) {
    Bag bag;
    KRVD::stashdClient client;
    EXPECT_EQ(HLS::ExtCache::ApplySocketProperty(bag, client), HLS::kBadCacheConfiguration);
    bag.values[u"Cache/Socket"] = u"";
    EXPECT_EQ(HLS::ExtCache::ApplySocketProperty(bag, client), HLS::kBadCacheConfiguration);
    // Neither a missing nor an empty property may leave a path behind in the client.
    EXPECT_FALSE(client.configured());

    FakeServer server(socket_);
    bag.values[u"Cache/Socket"] = TK::Utf8ToUtf16(socket_);
    // Applying a usable path also connects, so the server has to be listening by now.
    EXPECT_EQ(HLS::ExtCache::ApplySocketProperty(bag, client), HLS::kCacheSuccess);
    EXPECT_TRUE(client.IsConnected());
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(ExtCacheTest, AServerOfAnotherUserIsNotTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // mkdtemp makes the folder accessible to its owner alone; without this the child could not
    // create its socket there.
    chmod(folder_.c_str(), 0777);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group is given up before the user, because setgid would no longer be permitted
    // afterwards. The child leaves through _exit, so it never runs the test framework's or the
    // fixture's cleanup.
    if (child == 0) {
        // Listens as "nobody" until the parent is done.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd, 4) != 0)
            _exit(3);
        // Any user may now connect, so the file's mode cannot be the reason for the refusal below.
        chmod(socket_.c_str(), 0666);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(4);
        pause();
        _exit(0);
    }
    // With the parent's writing end closed, a child that dies early makes the read return 0
    // instead of blocking forever.
    close(ready[1]);
    char byte = 0;
    // The byte is sent after listen has succeeded, so the client does not try before the socket is
    // ready.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    KRVD::stashdClient client;
    client.SetPaths(TK::Utf8ToUtf16(socket_));
    EXPECT_EQ(client.Connect(), boost::asio::error::access_denied);
    EXPECT_FALSE(client.IsConnected());
    // The same client and socket now connect, which shows that the server's user alone decided the
    // refusal.
    client.TrustServerUser(65534);
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(client.IsConnected());
    kill(child, SIGKILL);
    // Collects the killed child, so that no zombie process is left.
    waitpid(child, nullptr, 0);
}

}  // namespace
