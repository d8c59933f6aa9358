#include "plugins/sockets/curl_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>

#include "framework/transport/tests/seekable_file_test_support.h"

namespace {

using kelix_test::PatternBytes;
using Ring = QXLibrary::CURLBUFFER<1048576>;

TEST(CurlBuffer, ReadsWhatIsThereInPieces) {
    auto ring = std::make_unique<Ring>();
    std::string bytes = PatternBytes(100);
    EXPECT_EQ(ring->Write(bytes.data(), 100), 100u);
    char out[10];
    EXPECT_EQ(ring->Read(out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), bytes.substr(0, 10));
    EXPECT_EQ(ring->Read(out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), bytes.substr(10, 10));
    EXPECT_EQ(ring->Count(), 80u);
}

TEST(CurlBuffer, OneWriteIsCappedAtTheRingSize) {
    auto ring = std::make_unique<Ring>();
    std::string bytes = PatternBytes(3000000, 2);
    EXPECT_EQ(ring->Write(bytes.data(), bytes.size()), 1048576u);
    EXPECT_EQ(ring->TotalWritten(), 1048576u);
}

TEST(CurlBuffer, WrapsAroundTheEnd) {
    QXLibrary::CURLBUFFER<16> ring;
    std::string in = "0123456789ABCDEFGHIJ";
    std::string out(20, '\0');
    EXPECT_EQ(ring.Write(in.data(), 12), 12u);
    EXPECT_EQ(ring.Read(out.data(), 10), 10u);
    EXPECT_EQ(ring.Write(in.data() + 12, 8), 8u);  // wraps
    EXPECT_EQ(ring.Read(out.data() + 10, 20), 10u);
    EXPECT_EQ(out, in);
    EXPECT_EQ(ring.TotalRead(), 20u);
}

TEST(CurlBuffer, EndReleasesWaitsAndShortensWrites) {
    QXLibrary::CURLBUFFER<16> ring;
    char out[4];
    std::thread reader([&] { EXPECT_EQ(ring.Read(out, 4), 0u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ring.End();
    reader.join();
    std::string in(20, 'x');
    EXPECT_EQ(ring.Write(in.data(), 10), 10u);
    // After the end a write stores what fits and never waits.
    EXPECT_EQ(ring.Write(in.data(), 10), 6u);
    EXPECT_EQ(ring.Write(in.data(), 10), 0u);
    // Buffered bytes still come out, then 0.
    char all[16];
    EXPECT_EQ(ring.Read(all, 16), 16u);
    EXPECT_EQ(ring.Read(all, 16), 0u);
    ring.Reset();
    EXPECT_FALSE(ring.IsEnded());
    EXPECT_EQ(ring.Count(), 0u);
}

TEST(CurlBuffer, ProducerAndConsumerMoveEveryByte) {
    auto ring = std::make_unique<Ring>();
    std::string bytes = PatternBytes(20 * 1024 * 1024 + 17, 3);
    std::string got;
    got.reserve(bytes.size());
    std::thread consumer([&] {
        std::mt19937 random(5);
        std::string chunk(200000, '\0');
        for (;;) {
            std::uint64_t n = ring->Read(chunk.data(), 1 + random() % chunk.size());
            if (n == 0) return;
            got.append(chunk.data(), n);
        }
    });
    std::mt19937 random(7);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t n = std::min<std::size_t>(1 + random() % 300000, bytes.size() - at);
        ASSERT_EQ(ring->Write(bytes.data() + at, n), n);
        at += n;
    }
    ring->End();
    consumer.join();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

}  // namespace
