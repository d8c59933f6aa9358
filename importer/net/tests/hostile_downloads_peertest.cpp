// The downloader against a hostile server on 127.0.0.1: bodies that never end, with
// and without an announced length, a playlist line that never ends, and local files
// past the limit, bodies that inflate without end. Each ends with "Curl file size
// exceeded" and the limit it passed, and lets go of what it held.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "importer/net/property_bag.h"
#include "importer/net/status_texts.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/support/test_support.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;

std::string Text(std::uint32_t error) {
    return TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(error).CStr()));
}

class HostileDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorMessages::RegisterImporterTables();
        ASSERT_TRUE(server_) << server_.Error();
    }
    // Limits of 2 MiB for segments and 256 KiB for playlists, two workers.
    static void SmallLimits(PropertyBag& bag) {
        bag.Lock();
        bag.PutInt2(u"HTTP/WorkerCount", 2);
        bag.PutInt(u"HTTP/MaxSegmentKB", 2048);
        bag.PutInt(u"HTTP/MaxPlaylistKB", 256);
        bag.Unlock();
    }
    // A segment stored where the download managers keep a playlist.
    static HLS::CountedRef<HLS::Segment_Impl> FetchPlaylist(Requests& requests,
                                                            HLS::ICURLDownloader& downloader,
                                                            const std::string& url) {
        auto segment = requests.Container().NewSegment();
        segment->SetURI(url);
        segment->start_time = -2.0;
        segment->state = HLS::kSegmentLoading;
        requests.Container().InsertSegment(segment);
        downloader.Queue(segment, 1);
        requests.Wait(*segment);
        return segment;
    }
    static void ExpectTooLarge(const HLS::Segment_Impl& segment) {
        EXPECT_EQ(segment.state, HLS::kSegmentFailed);
        EXPECT_EQ(segment.error, HLS::kDownloadTooLarge) << std::hex << segment.error;
        // The text names the limits and their settings.
        EXPECT_EQ(Text(segment.error).rfind("Curl file size exceeded: ", 0), 0u);
        EXPECT_NE(Text(segment.error).find("HTTP/MaxSegmentKB ("), std::string::npos);
        // What the failed load held is gone.
        EXPECT_EQ(segment.ByteCount(), 0u);
        EXPECT_FALSE(segment.data_buffer);
    }

    kelix_test::TempFolder folder_{"hostile_downloads"};
    HostileServer server_{folder_.Join("requests.log")};
};

TEST_F(HostileDownloads, EndlessBodiesEndAtTheSegmentLimit) {
    PropertyBag bag;
    SmallLimits(bag);
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    Requests requests;
    // Chunked without end, and a length of 1 TiB announced: both stop at 2 MiB.
    for (const char* path : {"/forever.ts", "/announced.ts"}) {
        SCOPED_TRACE(path);
        auto segment = requests.Fetch(downloader, server_.Url(path));
        ExpectTooLarge(*segment);
    }
    // A range longer than the limit is not asked for at all.
    auto ranged = requests.Fetch(downloader, server_.Url("/small.ts"), 0, 3u << 20);
    ExpectTooLarge(*ranged);
    EXPECT_EQ(server_.Log().find("/small.ts"), std::string::npos);
    // The workers are free again: a sound segment still loads.
    auto sound = requests.Fetch(downloader, server_.Url("/small.ts"));
    EXPECT_EQ(sound->state, HLS::kSegmentLoaded);
    EXPECT_EQ(Bytes(*sound), std::vector<std::uint8_t>(1000, 'x'));
    downloader.Stop();
}

TEST_F(HostileDownloads, PlaylistsHaveTheirOwnSmallerLimit) {
    PropertyBag bag;
    SmallLimits(bag);
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    Requests requests;
    // 1 MiB of a never-ending line is within the segment limit, not the playlist's.
    auto playlist = FetchPlaylist(requests, downloader, server_.Url("/longline.m3u8"));
    ExpectTooLarge(*playlist);
    Requests again;  // a container keeps one segment per time
    auto sound = FetchPlaylist(again, downloader, server_.Url("/media.m3u8"));
    EXPECT_EQ(sound->state, HLS::kSegmentLoaded);
    downloader.Stop();
}

// Bodies that inflate to 64 MiB each (gzip, a few hundred KiB sent), six at once to four
// workers, with the limits set as a panel script sets them (text): each is refused, the
// text names the limit and its setting, and the bytes all the downloads held at once
// stayed within the segment limit (counted by the downloader).
TEST_F(HostileDownloads, InflatingBodiesStayWithinTheLimitTogether) {
    PropertyBag bag;
    bag.SetString(u"HTTP/MaxSegmentKB", u"4096");
    bag.SetString(u"HTTP/MaxPlaylistKB", u"512");
    SetProcessPropertyBag(&bag);
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    ASSERT_EQ(downloader.WorkerCount(), 4u);
    Requests requests;
    std::vector<HLS::CountedRef<HLS::Segment_Impl>> bombs;
    for (int i = 0; i < 6; ++i)
        bombs.push_back(
            requests.Queue(downloader, server_.Url("/inflate/64/b" + std::to_string(i) + ".ts")));
    for (auto& bomb : bombs) {
        requests.Wait(*bomb);
        EXPECT_EQ(bomb->state, HLS::kSegmentFailed);
        EXPECT_EQ(bomb->error, HLS::kDownloadTooLarge) << std::hex << bomb->error;
        EXPECT_EQ(bomb->ByteCount(), 0u);
    }
    EXPECT_GT(downloader.PeakBytesInFlight(), 0u);
    EXPECT_LE(downloader.PeakBytesInFlight(), 4u << 20);
    EXPECT_EQ(Text(HLS::kDownloadTooLarge),
              "Curl file size exceeded: a download was larger than its size limit, "
              "HTTP/MaxSegmentKB (4 MiB) for a segment or HTTP/MaxPlaylistKB (512 KiB) for a "
              "playlist");
    // Each met its own limit, and says so with the size that came.
    for (auto& bomb : bombs) {
        EXPECT_GT(bomb->refused_bytes, 4u << 20);
        EXPECT_LE(bomb->refused_bytes, 5u << 20);
        EXPECT_FALSE(bomb->refused_whole);
    }
    // A playlist that inflates past its own limit.
    Requests playlists;
    auto playlist = FetchPlaylist(playlists, downloader, server_.Url("/inflate/8/p.m3u8"));
    EXPECT_EQ(playlist->state, HLS::kSegmentFailed);
    EXPECT_EQ(playlist->error, HLS::kDownloadTooLarge) << std::hex << playlist->error;
    // The workers are free again, and their room given back.
    auto sound = requests.Fetch(downloader, server_.Url("/small.ts"));
    EXPECT_EQ(sound->state, HLS::kSegmentLoaded);
    downloader.Stop();
    SetProcessPropertyBag(nullptr);
}

// Segments each within the segment limit, five at once to four workers, received side by
// side in pieces: with the bound just above the largest, at twice it, and sent in chunks
// without a length (room for the whole limit each), every one loads whole, round after
// round, and the downloads together never held more than the bound.
TEST_F(HostileDownloads, LegalSegmentsAllLoadWithinTheBoundTogether) {
    const std::uint64_t sizes[] = {191488, 196608, 200704, 204800, 195000};  // 187-200 KiB
    const struct {
        const char* bound_kib;
        const char* folder;
    } cases[] = {
        {"201", "/sized/"},
        {"401", "/sized/"},
        {"401", "/sizedchunks/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " HTTP/MaxSegmentKB=" + c.bound_kib);
        PropertyBag bag;
        bag.SetString(u"HTTP/MaxSegmentKB", TK::Utf8ToUtf16(c.bound_kib).c_str());
        SetProcessPropertyBag(&bag);
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        ASSERT_EQ(downloader.WorkerCount(), 4u);
        for (int round = 0; round < 3; ++round) {
            Requests requests;
            std::vector<HLS::CountedRef<HLS::Segment_Impl>> segments;
            for (std::size_t i = 0; i < std::size(sizes); ++i)
                segments.push_back(requests.Queue(
                    downloader, server_.Url(std::string(c.folder) + std::to_string(sizes[i]) +
                                            "/r" + std::to_string(round) + "s" +
                                            std::to_string(i) + ".ts")));
            for (std::size_t i = 0; i < segments.size(); ++i) {
                requests.Wait(*segments[i]);
                EXPECT_EQ(segments[i]->state, HLS::kSegmentLoaded)
                    << i << ": " << std::hex << segments[i]->error;
                EXPECT_EQ(segments[i]->ByteCount(), sizes[i]);
            }
        }
        EXPECT_GT(downloader.PeakBytesInFlight(), 0u);
        EXPECT_LE(downloader.PeakBytesInFlight(), std::stoull(c.bound_kib) << 10);
        downloader.Stop();
        SetProcessPropertyBag(nullptr);
    }
}

// Loads nobody will read any more (their session closed): one in flight, held by its
// server, ends at once with its worker free again, and one still queued is failed at once.
TEST_F(HostileDownloads, ACancelledLoadEndsAtOnce) {
    PropertyBag bag;
    bag.Lock();
    bag.PutInt2(u"HTTP/WorkerCount", 1);
    bag.Unlock();
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    Requests requests;
    auto held = requests.Queue(downloader, server_.Url("/held/60/a.ts"));
    auto queued = requests.Queue(downloader, server_.Url("/held/60/b.ts"));
    while (server_.Log().find("/held/60/a.ts") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    downloader.Cancel(queued);
    downloader.Cancel(held);
    requests.Wait(*queued);
    requests.Wait(*held);
    // Generous: the server holds the answer for 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    for (auto* segment : {held.Get(), queued.Get()}) {
        EXPECT_EQ(segment->state, HLS::kSegmentFailed);
        EXPECT_EQ(segment->error, HLS::kCancelledAtStop) << std::hex << segment->error;
        EXPECT_EQ(segment->ByteCount(), 0u);
    }
    EXPECT_EQ(server_.Log().find("/held/60/b.ts"), std::string::npos);
    auto sound = requests.Fetch(downloader, server_.Url("/small.ts"));
    EXPECT_EQ(sound->state, HLS::kSegmentLoaded);
    downloader.Stop();
}

// A server that sends 2 bytes a second stays above the low-speed limit for ever: the
// transfer time limit ends the download with a text naming it, and the worker is free.
TEST_F(HostileDownloads, ADripEndsAtTheTransferTimeLimit) {
    PropertyBag bag;
    SmallLimits(bag);
    bag.Lock();
    bag.PutInt(u"HTTP/TransferTimeoutSeconds", 3);
    bag.Unlock();
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    Requests requests;
    const auto start = std::chrono::steady_clock::now();
    auto segment = requests.Fetch(downloader, server_.Url("/drip.ts"));
    // Generous: the server drips for 120 s, the limit is 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(segment->state, HLS::kSegmentFailed);
    EXPECT_EQ(segment->error, HLS::kTransferTimedOut) << std::hex << segment->error;
    EXPECT_NE(Text(segment->error).find("HTTP/TransferTimeoutSeconds"), std::string::npos);
    EXPECT_EQ(segment->ByteCount(), 0u);
    auto sound = requests.Fetch(downloader, server_.Url("/small.ts"));
    EXPECT_EQ(sound->state, HLS::kSegmentLoaded);
    downloader.Stop();
}

TEST_F(HostileDownloads, LocalFilesPastTheLimitAreRefused) {
    const std::string path = folder_.Join("big.bin");
    WriteFile(path, std::vector<std::uint8_t>((2u << 20) + 1, 7));
    WriteFile(folder_.Join("fits.bin"), std::vector<std::uint8_t>(2u << 20, 7));
    PropertyBag bag;
    SmallLimits(bag);
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    Requests requests;
    ExpectTooLarge(*requests.Fetch(downloader, "file://" + path));
    auto fits = requests.Fetch(downloader, "file://" + folder_.Join("fits.bin"));
    EXPECT_EQ(fits->state, HLS::kSegmentLoaded);
    EXPECT_EQ(fits->ByteCount(), 2u << 20);
    downloader.Stop();
}

}  // namespace
