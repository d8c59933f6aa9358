// What an HLS import keeps in memory as it reads on, against nginx serving a 60 s
// presentation of ten segments made by ffmpeg: only the segments from the reader's
// position to the end of its read-ahead hold bytes, no idle buffer of the downloader
// keeps a freed segment's bytes, and a seek back loads the freed segments again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "importer/hls/tests/served_hls.h"
#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/web_fixture.h"

namespace {

using HLS::CountedRef;
using webtest::Bytes;
using webtest::Occurrences;
using webtest::ReadTextOnceItHolds;

constexpr double kSegment = 6.0;  // the presentation's segment length
constexpr int kSegments = 10;
// The read-ahead reaches 15 s past the position: the segment there and the two after it.
constexpr double kWindow = 2 * kSegment;

struct Segment {
    double start;
    std::uint64_t bytes;
};

// The segments of the session that hold bytes, read under the container lock that
// guards their freeing.
std::vector<Segment> Loaded(HLS::SessionManager_Impl& session) {
    const auto manifest = session.CurrentManifest();
    std::vector<Segment> loaded;
    TK::ScopedLock<HLS::SegmentContainer> hold(session);
    for (const auto& [at, section] : manifest->sections) {
        for (const auto& [start, segment] : section.segments) {
            if (segment->data_buffer) loaded.push_back({start, segment->data_buffer->Capacity()});
        }
    }
    return loaded;
}

// The loaded segments once none lies before `from`, or as they are after a minute
// (generous, for a loaded machine). Segments are freed by the session's idle pass, which
// `wake` brings about.
std::vector<Segment> LoadedOnceNoneBefore(HLS::SessionManager_Impl& session, double from,
                                          const std::function<void()>& wake) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto loaded = Loaded(session);
    auto early = [&] {
        return std::any_of(loaded.begin(), loaded.end(),
                           [&](const Segment& s) { return s.start < from; });
    };
    while (early() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        wake();
        loaded = Loaded(session);
    }
    return loaded;
}

// The largest storage among the consolidation pool's idle buffers, each taken out and
// given back.
std::uint64_t LargestIdleBuffer() {
    TK::StreamBufferPool_Impl* pool = HLS::ConsolidationPool();
    if (pool == nullptr) return 0;
    std::vector<TK::StreamBuffer_Impl::Handle> idle(pool->FreeCount());
    std::uint64_t largest = 0;
    for (auto& buffer : idle) {
        if (!pool->GetBuffer(buffer)) break;
        largest = std::max(largest, buffer->Capacity());
    }
    return largest;
}

struct Released {
    void operator()(HLS::TS_StreamManager_Impl* manager) const {
        manager->Stop();
        static_cast<HLS::IStreamManager*>(manager)->Release();
    }
};

class SessionMemory : public hlstest::ServedHls {
protected:
    void SetUp() override {
        ServedHls::SetUp();
        ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess);
        dir_ = Serve("long");
        std::uint32_t r =
            downloader_.GetDownloadManager(*HLS::MakeURI(Url("long/long.m3u8")), download_);
        ASSERT_EQ(r, HLS::kDownloadSuccess);
        HLS::SessionManager_Impl* session = nullptr;
        ASSERT_EQ(download_->GetSessionManager(2, "Vn0", session), HLS::kDownloadSuccess);
        session_ = CountedRef<HLS::SessionManager_Impl>(session);
        ASSERT_EQ(session_->Open(), HLS::kDownloadSuccess);
    }
    void TearDown() override {
        session_.Reset();
        download_.Reset();
        downloader_.Stop();
    }
    std::vector<std::uint8_t> File(int k) const {
        const std::string text = hlstest::FileText(dir_ + "/long" + std::to_string(k) + ".ts");
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    int Requests(int k, int least) const {
        const std::string name = "/long/long" + std::to_string(k) + ".ts ";
        return Occurrences(ReadTextOnceItHolds(peer_->Get("ranges_log"), name, least), name);
    }

    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
    std::string dir_;
    CountedRef<HLS::DownloadManager_Impl> download_;
    CountedRef<HLS::SessionManager_Impl> session_;
};

TEST_F(SessionMemory, ReadingOnKeepsOnlyTheReadAheadWindowLoaded) {
    auto client = session_->CreateClient();
    std::uint64_t largest_file = 0;
    for (int k = 0; k < kSegments; ++k)
        largest_file = std::max<std::uint64_t>(largest_file, File(k).size());
    HLS::SegmentRef_Env segment;
    for (int k = 0; k < kSegments; ++k) {
        SCOPED_TRACE(k);
        const double position = k * kSegment + 0.5;
        client->SegmentAt(segment, position);
        ASSERT_TRUE(segment);
        ASSERT_EQ(segment->start_time, k * kSegment);
        ASSERT_EQ(segment->state, HLS::kSegmentLoaded);
        EXPECT_EQ(Bytes(*segment.Get()), File(k));
        const auto loaded = LoadedOnceNoneBefore(*session_, k * kSegment, [&] {
            HLS::SegmentRef_Env again;
            client->SegmentAt(again, position);
        });
        std::uint64_t bytes = 0;
        for (const Segment& s : loaded) {
            EXPECT_GE(s.start, k * kSegment);
            EXPECT_LE(s.start, k * kSegment + kWindow);
            bytes += s.bytes;
        }
        EXPECT_LE(loaded.size(), 3u);
        EXPECT_LE(bytes, 3 * largest_file);
        EXPECT_LE(LargestIdleBuffer(), HLS::kPoolBlockSize)
            << "an idle buffer keeps a freed segment's bytes";
    }
    // Back to the start: the first segment was freed, so it is loaded again, whole.
    client->SegmentAt(segment, 0.5);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->start_time, 0.0);
    EXPECT_EQ(Bytes(*segment.Get()), File(0));
    EXPECT_EQ(Requests(0, 2), 2);
    segment.Release();
    client.Reset();
}

TEST_F(SessionMemory, AStreamReadToItsEndSeeksBackToTheSameSamples) {
    std::unique_ptr<HLS::TS_StreamManager_Impl, Released> manager(
        new HLS::TS_StreamManager_Impl(CountedRef<HLS::SessionManager_Impl>(session_).Detach(),
                                       HLS::kStreamPrepare | HLS::kStreamNoPacing));
    manager->AddRef();
    streamtest::Collector owner;
    std::uint32_t result = 0;
    manager->Start(result, &owner, true);
    ASSERT_EQ(result, HLS::kStreamSuccess);
    ASSERT_TRUE(owner.WaitForEnd());
    const auto first = owner.Samples();
    ASSERT_EQ(first.size(), 1500u);
    // Read straight through, no segment was freed before the reader was done with it (the
    // last one was also read at the start, for the clip's length).
    for (int k = 0; k + 1 < kSegments; ++k) EXPECT_EQ(Requests(k, 1), 1) << k;
    // At the end only the last segments may still hold bytes.
    const double last = (kSegments - 1) * kSegment;
    const auto loaded = LoadedOnceNoneBefore(*session_, last - kSegment, [&] {
        HLS::SegmentRef_Env look;
        session_->SegmentAt(look, last);
    });
    EXPECT_LE(loaded.size(), 2u);
    EXPECT_LE(LargestIdleBuffer(), HLS::kPoolBlockSize)
        << "an idle buffer keeps a freed segment's bytes";

    const std::size_t before = owner.Events().size();
    manager->Seek(0.5);
    ASSERT_TRUE(owner.WaitForEnd(2));
    const auto again = owner.Samples(before);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(again[i].start, first[i].start) << i;
        ASSERT_EQ(again[i].bytes, first[i].bytes) << i;
    }
    EXPECT_EQ(Requests(0, 2), 2) << "the first segment was freed and loaded again";
}

}  // namespace
