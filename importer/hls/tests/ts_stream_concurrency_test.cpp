// The transport-stream manager driven from another thread while it streams local
// files: pause, resume, rate changes and seeks interleave with its sample output,
// and a stop in the middle of a stream. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>

#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/tests/ts_media.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"

namespace {

using streamtest::Collector;
using streamtest::Event;

class TsStreamThreads : public ::testing::Test {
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
        const std::string master = "file://" + tstest::FolderOf("ts_bf2") + "/master.m3u8";
        ASSERT_EQ(downloader_.GetDownloadManager(*HLS::MakeURI(master), download_),
                  HLS::kDownloadSuccess);
        HLS::SessionManager_Impl* session = nullptr;
        ASSERT_EQ(download_->GetSessionManager(2, "Vn0", session), HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> held(session);
        ASSERT_EQ(held->Open(), HLS::kDownloadSuccess);
        manager_ = new HLS::_TS_StreamManager_Impl(held.Detach(), HLS::kStreamPrepare);
        manager_->AddRef();
        std::uint32_t result = 0;
        manager_->Start(result, &owner, false);
        ASSERT_EQ(result, HLS::kStreamSuccess);
    }

    PropertyBag bag_;
    HLS::_CURLDownloader downloader_;
    HLS::CountedRef<HLS::DownloadManager_Impl> download_;
    HLS::_TS_StreamManager_Impl* manager_ = nullptr;
};

TEST_F(TsStreamThreads, ControlsInterleaveWithTheSamples) {
    Collector owner(2048);
    ASSERT_NO_FATAL_FAILURE(Open(owner));
    manager_->SetRate(200.0);
    manager_->Resume();
    const double seeks[] = {5.5, 0.0, 8.1, 2.0, 9.9};
    for (double t : seeks) {
        manager_->Pause();
        manager_->SetRate(100.0);
        manager_->Resume();
        manager_->Seek(t);
        manager_->SetRate(400.0);
    }
    // Fast as it runs, the stream may have ended between two seeks: the end that counts
    // is the one after the last.
    ASSERT_TRUE(owner.WaitForEnd(owner.Ends() + 1));
    // After the last flush the stream runs from the segment at 8 s to its end, in order.
    const auto events = owner.Events();
    std::size_t last_flush = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == HLS::MSG_STREAM_FLUSHED) last_flush = i;
    }
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_FLUSHED), 5);
    const auto tail = owner.Samples(last_flush);
    ASSERT_EQ(tail.size(), 50u);
    for (std::size_t k = 0; k < tail.size(); ++k) {
        EXPECT_EQ(tail[k].start, std::int64_t(200 + k) * 400000) << k;
    }
    EXPECT_TRUE(events.back().end);
}

TEST_F(TsStreamThreads, AStopInTheMiddleEndsTheStream) {
    Collector owner;
    ASSERT_NO_FATAL_FAILURE(Open(owner));
    manager_->Resume();  // real time: ten seconds of stream
    ASSERT_TRUE(owner.WaitFor(HLS::MSG_STREAM_SAMPLE, 3));
    manager_->Stop();
    const std::size_t after_stop = owner.Events().size();
    manager_->Resume();
    manager_->Pause();
    manager_->Seek(4.0);  // nobody to take it: returns at once
    EXPECT_EQ(owner.Events().size(), after_stop);
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SAMPLE), int(owner.Samples().size()));
}

}  // namespace
