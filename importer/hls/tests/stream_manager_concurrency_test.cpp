// The stream managers (transport stream and fragmented MP4) driven from another
// thread while they stream a local presentation: pause, resume, rate changes and
// seeks interleave with their sample output, and a stop in the middle of a stream.
// Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "importer/net/property_bag.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/hls/mp4_stream_manager.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/hls_media.h"
#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/tests/ts_media.h"
#include "importer/hls/ts_stream_manager.h"

namespace {

using streamtest::Collector;

// What differs between the two kinds: the presentation, the manager, and where
// the last of the seeks leaves the stream.
struct StreamKind {
    const char* name;
    std::string (*playlist)();
    HLS::IStreamManager* (*make)(HLS::CountedRef<HLS::SessionManager_Impl>& session);
    std::vector<double> seeks;
    // Fast as it runs, the stream may end between two seeks: the end that
    // counts is then the one after the last.
    bool mayEndBetweenSeeks;
    std::size_t tailSamples;  // from the last seek's segment or fragment to the end
    std::int64_t firstTailSample;
    std::optional<std::int64_t> sampleDuration;
    std::optional<int> videoConfigs;
};

void PrintTo(const StreamKind& kind, std::ostream* os) {
    *os << kind.name;
}

const StreamKind kKinds[] = {
    // 10 s of video in 2 s segments; the last seek (9.9 s) lands in the segment at 8 s.
    {"Ts",
     [] { return "file://" + tstest::FolderOf("ts_bf2") + "/master.m3u8"; },
     [](HLS::CountedRef<HLS::SessionManager_Impl>& session) -> HLS::IStreamManager* {
         return new HLS::TS_StreamManager_Impl(session.Detach(), HLS::kStreamPrepare);
     },
     {5.5, 0.0, 8.1, 2.0, 9.9},
     true,
     50,
     200,
     std::nullopt,
     std::nullopt},
    // 60 s of video in 6 s fragments (a sync sample at each start); the last seek
    // (40 s) lands in the fragment at 36 s.
    {"Mp4",
     [] { return "file://" + hlstest::HlsMedia::Get().Folder("long_fmp4") + "/long.m3u8"; },
     [](HLS::CountedRef<HLS::SessionManager_Impl>& session) -> HLS::IStreamManager* {
         return new HLS::MP4_StreamManager_Impl(session, HLS::kStreamPrepare);
     },
     {33.0, 0.0, 50.5, 12.0, 40.0},
     false,
     600,
     900,
     400000,
     1},
};

class StreamManagerThreads : public ::testing::TestWithParam<StreamKind> {
protected:
    void SetUp() override { ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess); }
    void TearDown() override {
        if (manager_) {
            manager_->Stop();
            manager_->Release();
        }
        download_.Reset();
        downloader_.Stop();
    }
    // A paced video manager over the local presentation, started paused.
    void Open(Collector& owner) {
        ASSERT_EQ(downloader_.GetDownloadManager(*HLS::MakeURI(GetParam().playlist()), download_),
                  HLS::kDownloadSuccess);
        HLS::SessionManager_Impl* session = nullptr;
        ASSERT_EQ(download_->GetSessionManager(2, "Vn0", session), HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> held(session);
        ASSERT_EQ(held->Open(), HLS::kDownloadSuccess);
        manager_ = GetParam().make(held);
        manager_->AddRef();
        std::uint32_t result = 0;
        manager_->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
    }

    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
    HLS::CountedRef<HLS::DownloadManager_Impl> download_;
    HLS::IStreamManager* manager_ = nullptr;
};

TEST_P(StreamManagerThreads, ControlsInterleaveWithTheSamples) {
    const StreamKind& kind = GetParam();
    Collector owner(2048);
    ASSERT_NO_FATAL_FAILURE(Open(owner));
    manager_->SetRate(200.0);
    manager_->Resume();
    for (double t : kind.seeks) {
        manager_->Pause();
        manager_->SetRate(100.0);
        manager_->Resume();
        manager_->Seek(t);
        manager_->SetRate(400.0);
    }
    ASSERT_TRUE(owner.WaitForEnd(kind.mayEndBetweenSeeks ? owner.Ends() + 1 : 1));
    // After the last flush the stream runs from the last seek's segment to its end, in order.
    const auto events = owner.Events();
    std::size_t last_flush = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == HLS::MSG_STREAM_FLUSHED) last_flush = i;
    }
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_FLUSHED), int(kind.seeks.size()));
    const auto tail = owner.Samples(last_flush);
    ASSERT_EQ(tail.size(), kind.tailSamples);
    for (std::size_t k = 0; k < tail.size(); ++k) {
        ASSERT_EQ(tail[k].start, (kind.firstTailSample + std::int64_t(k)) * 400000) << k;
        if (kind.sampleDuration) {
            ASSERT_EQ(tail[k].duration, *kind.sampleDuration) << k;
        }
    }
    EXPECT_TRUE(events.back().end);
    if (kind.videoConfigs) {
        EXPECT_EQ(owner.Count(HLS::MSG_STREAM_VIDEO_CONFIG), *kind.videoConfigs);
    }
}

TEST_P(StreamManagerThreads, AStopInTheMiddleEndsTheStream) {
    Collector owner;
    ASSERT_NO_FATAL_FAILURE(Open(owner));
    manager_->Resume();  // real time: ten seconds or a minute of stream
    ASSERT_TRUE(owner.WaitFor(HLS::MSG_STREAM_SAMPLE, 3));
    manager_->Stop();
    const std::size_t after_stop = owner.Events().size();
    manager_->Resume();
    manager_->Pause();
    manager_->Seek(4.0);  // nobody to take it: returns at once
    EXPECT_EQ(owner.Events().size(), after_stop);
    // No end of stream follows the stop.
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SAMPLE), int(owner.Samples().size()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamManagerThreads, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
