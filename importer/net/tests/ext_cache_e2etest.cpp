// The external segment cache against the real cache server: a 1 MiB segment stored and
// fetched back, and the configuration found in the server's own file.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "importer/net/ext_cache.h"
#include "importer/net/segment.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "toolkit/utf.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

struct Bag {
    std::u16string socket;
    bool GetString(const char16_t* name, std::u16string& out) {
        if (std::u16string(name) != u"Cache/Socket") return false;
        out = socket;
        return true;
    }
};

TEST(ExtCacheServer, AOneMebibyteSegmentGoesInAndComesBackByteForByte) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    tree.Enter();
    Program server({}, tree.Environment(), tree.root());
    ASSERT_TRUE(Client().Connect(tree.Socket())) << server.Err();

    // The socket path as the importer finds it: from the server's configuration file.
    KRVD::stashdClient probe;
    ASSERT_FALSE(probe.LoadConfiguration());
    EXPECT_EQ(TK::Utf16ToUtf8(probe.socket_path()), tree.Socket().string());

    auto pool = TK::StreamBufferPool_Impl::Create();
    ASSERT_TRUE(pool->AddBuffers(64, 65536, 8, 0));
    HLS::ExtCache cache(pool.Get());
    Bag bag{probe.socket_path()};
    ASSERT_EQ(HLS::ExtCache::ApplySocketProperty(bag, cache), HLS::kCacheSuccess);
    ASSERT_TRUE(cache.IsConnected());

    const auto bytes = Pattern(1 << 20, 42);
    HLS::CountedRef<HLS::Segment_Impl> stored(new HLS::Segment_Impl());
    stored->SetURI("https://Proxy.Example/Media/Seg00017.ts?token=abc");
    stored->range_offset = 1 << 20;
    stored->range_length = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += 300000) {
        const std::size_t n = std::min<std::size_t>(300000, bytes.size() - at);
        auto buffer = TK::StreamBuffer_Impl::Construct();
        ASSERT_TRUE(buffer->Allocate(n, 8, 0));
        std::memcpy(buffer->Data(), bytes.data() + at, n);
        stored->AddChunk(buffer, static_cast<std::uint32_t>(n));
    }
    // Not in the cache yet.
    HLS::CountedRef<HLS::Segment_Impl> fetched(new HLS::Segment_Impl());
    fetched->SetURI("HTTPS://PROXY.example/Media/Seg00017.ts?token=abc");
    fetched->range_offset = stored->range_offset;
    fetched->range_length = stored->range_length;
    EXPECT_EQ(cache.Get(*fetched), HLS::kCacheMiss);

    ASSERT_EQ(cache.Put(*stored), HLS::kCacheSuccess);
    // Another worker, its own connection; the key folds the case of scheme and host only.
    HLS::ExtCache other(pool.Get());
    ASSERT_EQ(HLS::ExtCache::ApplySocketProperty(bag, other), HLS::kCacheSuccess);
    ASSERT_EQ(other.Get(*fetched), HLS::kCacheSuccess);
    ASSERT_EQ(fetched->ByteCount(), bytes.size());
    std::vector<std::uint8_t> got(bytes.size());
    fetched->sample.Peek()->Read(got.data(), static_cast<std::uint32_t>(got.size()));
    EXPECT_EQ(got, bytes);
    fetched->Clear();
    EXPECT_EQ(pool->FreeCount(), 64u);
    EXPECT_EQ(other.Close(), HLS::kCacheSuccess);
    EXPECT_FALSE(other.IsConnected());

    cache.Close();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);

    // No server: the connection is given up after one attempt.
    HLS::ExtCache late(pool.Get());
    EXPECT_EQ(HLS::ExtCache::ApplySocketProperty(bag, late), HLS::kCacheConnectFailed);
    EXPECT_FALSE(late.IsConnected());
}

TEST(ExtCacheServer, AConnectionTheServerClosedWhileIdleIsMadeAgain) {
    Tree tree;
    tree.WriteUserConfiguration(80, 0, 2, [](KRVD::MediaCacheConfiguration& c) {
        c.SetString("Cache", "ConnectionIdleSeconds", "1");
    });
    tree.Enter();
    Program server({}, tree.Environment(), tree.root());
    ASSERT_TRUE(Client().Connect(tree.Socket())) << server.Err();

    auto pool = TK::StreamBufferPool_Impl::Create();
    ASSERT_TRUE(pool->AddBuffers(8, 65536, 8, 0));
    HLS::ExtCache cache(pool.Get());
    Bag bag{TK::Utf8ToUtf16(tree.Socket().string())};
    ASSERT_EQ(HLS::ExtCache::ApplySocketProperty(bag, cache), HLS::kCacheSuccess);

    const auto bytes = Pattern(100000, 7);
    HLS::CountedRef<HLS::Segment_Impl> stored(new HLS::Segment_Impl());
    stored->SetURI("https://proxy.example/media/idle.ts");
    auto buffer = TK::StreamBuffer_Impl::Construct();
    ASSERT_TRUE(buffer->Allocate(bytes.size(), 8, 0));
    std::memcpy(buffer->Data(), bytes.data(), bytes.size());
    stored->AddChunk(buffer, static_cast<std::uint32_t>(bytes.size()));
    stored->resource_length = bytes.size();  // a whole answer's, as the downloader sets it

    // Idle past the server's limit before each request: each finds its connection closed
    // (a connection made after it has been closed by then).
    Client later;
    ASSERT_TRUE(later.Connect(tree.Socket()));
    ASSERT_TRUE(later.Closed());
    ASSERT_EQ(cache.Put(*stored), HLS::kCacheSuccess);
    Client again;
    ASSERT_TRUE(again.Connect(tree.Socket()));
    ASSERT_TRUE(again.Closed());
    HLS::CountedRef<HLS::Segment_Impl> fetched(new HLS::Segment_Impl());
    fetched->SetURI("https://proxy.example/media/idle.ts");
    ASSERT_EQ(cache.Get(*fetched), HLS::kCacheSuccess);
    ASSERT_EQ(fetched->ByteCount(), bytes.size());
    std::vector<std::uint8_t> got(bytes.size());
    fetched->sample.Peek()->Read(got.data(), static_cast<std::uint32_t>(got.size()));
    EXPECT_EQ(got, bytes);
    fetched->Clear();

    // With the server gone, a request costs one attempt to connect and then answers at once.
    cache.Close();
    ASSERT_EQ(HLS::ExtCache::ApplySocketProperty(bag, cache), HLS::kCacheSuccess);
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);
    EXPECT_EQ(cache.Get(*fetched), HLS::kCacheMiss);
    EXPECT_FALSE(cache.IsConnected());
    EXPECT_EQ(cache.Get(*fetched), HLS::kCacheMiss);
}

}  // namespace
