// The downloader's parts that need no server: the request queue's order, the request
// buffer, the TLS level and the local path of a file URL.
#include "importer/net/curl_downloader.h"

#include <gtest/gtest.h>

#include "importer/net/curl_sink.h"
#include "importer/net/curl_thread.h"

namespace {

// The start time serves as the segment's name, so a test can tell segments apart by one number.
// The returned reference is the sole one until a queue takes its own.
HLS::CountedRef<HLS::Segment_Impl> Named(double time) {
    HLS::CountedRef<HLS::Segment_Impl> segment(new HLS::Segment_Impl());
    segment->start_time = time;
    return segment;
}

TEST(RequestQueue, HighestPriorityFirstThenInQueueingOrder) {
    HLS::CURLDownloader::RequestQueue queue;
    // Each pair is a priority and a name. Priority 5 gives 4, priority 1 gives 1 then 3, priority
    // 0 gives 2 then 6, and -2 gives 5, which is the order expected below.
    const std::pair<int, int> queued[] = {{1, 1}, {0, 2}, {1, 3}, {5, 4}, {-2, 5}, {0, 6}};
    for (auto [priority, name] : queued) queue.Insert(priority, Named(name));
    std::vector<double> order;
    while (auto s = queue.TakeFirst()) order.push_back(s->start_time);
    EXPECT_EQ(order, (std::vector<double>{4, 1, 3, 2, 6, 5}));
    // Taking a request must drop it from the index as well as from the order.
    EXPECT_TRUE(queue.index.empty());
}

TEST(RequestQueue, RaisingAPriorityPlacesTheRequestAfterThoseOfItsNewPriority) {
    HLS::CURLDownloader downloader;  // not started: nothing takes requests
    auto a = Named(1), b = Named(2), c = Named(3), stranger = Named(4);
    downloader.Queue(a, 1);
    downloader.Queue(b, 1);
    downloader.Queue(c, 0);
    // c already has priority 0, so there is nothing to change and the answer is false, as it is
    // for a request that was never queued.
    EXPECT_FALSE(downloader.RaisePriority(c, 0));
    EXPECT_FALSE(downloader.RaisePriority(stranger, 3));
    EXPECT_TRUE(downloader.RaisePriority(c, 1));  // now after a and b
    // A priority below the present one is answered with true as well, so the result does not say
    // that the priority went up.
    EXPECT_TRUE(downloader.RaisePriority(a, -1));
    EXPECT_EQ(downloader.QueuedCount(), 3u);
    // One reference is the test's and one the queue's; moving a request must not leave another
    // behind.
    EXPECT_EQ(a->RefCount(), 2);
    // Stopping fails every request still queued.
    downloader.Stop();
    for (auto* s : {&a, &b, &c}) {
        EXPECT_EQ((*s)->state, HLS::kSegmentFailed);
        EXPECT_EQ((*s)->error, HLS::kCancelledAtStop);
        EXPECT_EQ((*s)->RefCount(), 1);
    }
}

TEST(RequestBuffer, GrowsKeepingItsBytesAndReadsThemBack) {
    HLS::RequestBuffer<char> buffer;
    EXPECT_EQ(buffer.Capacity(), 1024u);
    std::vector<std::uint8_t> bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(buffer.OnData(bytes.data(), 1000), 1000u);
    EXPECT_EQ(buffer.Capacity(), 1024u);
    // 1000 + 24 fills the 1024 bytes exactly, and the buffer grows at once instead of at the next
    // write.
    EXPECT_EQ(buffer.OnData(bytes.data() + 1000, 24), 24u);  // reaching the end grows it
    EXPECT_EQ(buffer.Capacity(), 2048u);
    EXPECT_EQ(buffer.OnData(bytes.data() + 1024, 1976), 1976u);
    // Both growths leave 1024 bytes free behind the data: 1024 + 1024 = 2048 and 3000 + 1024 =
    // 4024.
    EXPECT_EQ(buffer.Capacity(), 4024u);
    // The header line is reported as taken in full, yet it adds nothing to the stored bytes.
    EXPECT_EQ(buffer.OnHeader("HTTP/1.1 200 OK\r\n", 17), 17u);
    EXPECT_EQ(buffer.Size(), 3000u);
    std::vector<std::uint8_t> back(3000);
    EXPECT_EQ(buffer.OnRead(back.data(), 2000), 2000u);
    // 5000 bytes are asked for but 1000 remain, and no more than those may be written: the vector
    // ends there.
    EXPECT_EQ(buffer.OnRead(back.data() + 2000, 5000), 1000u);
    EXPECT_EQ(buffer.OnRead(back.data(), 10), 0u);
    EXPECT_EQ(back, bytes);
}

TEST(CurlThread, TlsLevelsAndLocalPaths) {
    EXPECT_EQ(HLS::CURLThread::TlsLevel(u"1.0"), 4);
    EXPECT_EQ(HLS::CURLThread::TlsLevel(u"1.1"), 5);
    EXPECT_EQ(HLS::CURLThread::TlsLevel(u"1.2"), 6);
    EXPECT_EQ(HLS::CURLThread::TlsLevel(u"1.3"), 7);
    for (const char16_t* none : {u"1.4", u"2.0", u"1", u"1.2.0", u"", u"TLS1.2"})
        EXPECT_EQ(HLS::CURLThread::TlsLevel(none), 0);

    // Read as the file sockets read a file URL: the forms RFC 8089 gives, and
    // no escape that is malformed or adds a folder.
    const struct {
        // Query and fragment are cut before escapes are decoded: %231 puts #1 in the name, while a
        // bare #t=1 is dropped.
        const char* url;
        const char* path;  // null: refused
    } cases[] = {
        {"file:///media/a%20b.ts", "/media/a b.ts"},
        {"file:/media/a%20b.ts", "/media/a b.ts"},
        {"file://localhost/media/take%231.ts#t=1", "/media/take#1.ts"},
        {"file:///m/x%4A?q=%20", "/m/xJ"},
        {"file:///m/x%2fy.ts", nullptr},
        {"file:///m/x%5Cy.ts", nullptr},
        {"file:///m/x%00.ts", nullptr},
        {"file:///m/100%.ts", nullptr},
        {"file:///m/%4", nullptr},
        {"file:///m/%zz%4g", nullptr},
        {"file://server/m/a.ts", nullptr},
        {"file:m/a.ts", nullptr},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(HLS::CURLThread::LocalPath(c.url, &path), c.path != nullptr) << c.url;
        if (c.path != nullptr) EXPECT_EQ(path, c.path) << c.url;
    }
}

}  // namespace
