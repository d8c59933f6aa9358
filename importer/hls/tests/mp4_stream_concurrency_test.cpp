// The fragmented-MP4 stream manager driven from another thread while it streams a
// local presentation: pause, resume, rate changes and seeks interleave with its
// sample output, and a stop in the middle. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/tests/stream_collector.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/hls_media.h"

namespace {

using streamtest::Collector;

class Mp4StreamThreads : public ::testing::Test {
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
    // A paced manager over 60 s of video in 6 s fragments (a sync sample at each start).
    void Open(Collector& owner) {
        const std::string playlist =
            "file://" + hlstest::HlsMedia::Get().Folder("long_fmp4") + "/long.m3u8";
        ASSERT_EQ(downloader_.GetDownloadManager(*HLS::MakeURI(playlist), download_),
                  HLS::kDownloadSuccess);
        HLS::SessionManager_Impl* session = nullptr;
        ASSERT_EQ(download_->GetSessionManager(2, "Vn0", session), HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> held(session);
        ASSERT_EQ(held->Open(), HLS::kDownloadSuccess);
        manager_ = new HLS::_MP4_StreamManager_Impl(held, HLS::kStreamPrepare);
        manager_->AddRef();
        std::uint32_t result = 0;
        manager_->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
    }

    PropertyBag bag_;
    HLS::_CURLDownloader downloader_;
    HLS::CountedRef<HLS::DownloadManager_Impl> download_;
    HLS::_MP4_StreamManager_Impl* manager_ = nullptr;
};

TEST_F(Mp4StreamThreads, ControlsInterleaveWithTheSamples) {
    Collector owner(2048);
    ASSERT_NO_FATAL_FAILURE(Open(owner));
    manager_->SetRate(200.0);
    manager_->Resume();
    const double seeks[] = {33.0, 0.0, 50.5, 12.0, 40.0};
    for (double t : seeks) {
        manager_->Pause();
        manager_->SetRate(100.0);
        manager_->Resume();
        manager_->Seek(t);
        manager_->SetRate(400.0);
    }
    ASSERT_TRUE(owner.WaitForEnd());
    const auto events = owner.Events();
    std::size_t last_flush = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == HLS::MSG_STREAM_FLUSHED) last_flush = i;
    }
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_FLUSHED), 5);
    // After the last seek the stream runs from the fragment at 36 s to the end, in order.
    const auto tail = owner.Samples(last_flush);
    ASSERT_EQ(tail.size(), 600u);
    for (std::size_t k = 0; k < tail.size(); ++k) {
        ASSERT_EQ(tail[k].start, std::int64_t(900 + k) * 400000) << k;
        ASSERT_EQ(tail[k].duration, 400000) << k;
    }
    EXPECT_TRUE(events.back().end);
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_VIDEO_CONFIG), 1);
}

TEST_F(Mp4StreamThreads, AStopInTheMiddleEndsTheStream) {
    Collector owner;
    ASSERT_NO_FATAL_FAILURE(Open(owner));
    manager_->Resume();  // real time: a minute of stream
    ASSERT_TRUE(owner.WaitFor(HLS::MSG_STREAM_SAMPLE, 3));
    manager_->Stop();
    const std::size_t after_stop = owner.Events().size();
    manager_->Resume();
    manager_->Pause();
    manager_->Seek(4.0);  // nobody to take it: returns at once
    EXPECT_EQ(owner.Events().size(), after_stop);
}

}  // namespace
