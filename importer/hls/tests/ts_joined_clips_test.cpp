// The transport-stream manager over a playlist whose timestamps start again without
// EXT-X-DISCONTINUITY (one clip's segments listed twice, as two clips joined): every
// unit follows the one before it, none with a negative or zero length, the second
// clip's pictures after the first's, and the duration is the playlist's. Read through
// file:// as the fuzz target reads its inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

using streamtest::Collector;
using streamtest::Event;

// 2 s of 160x90p25 with its sound muxed in, in 1 s segments.
std::string Clip() {
    return hlstest::HlsMedia::Get().Folder("joined_clip", [](const std::string& dir) {
        hlstest::Shell("cd '" + dir +
                       "' && ffmpeg -nostdin -hide_banner -v error -y "
                       "-f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "
                       "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 "
                       "-c:v libx264 -preset ultrafast -g 25 -c:a aac -ac 2 "
                       "-f hls -hls_playlist_type vod -hls_time 1 index.m3u8");
    });
}

class JoinedClips : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess);
        const std::string clip = Clip();
        std::string media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
        for (int copy = 0; copy < 2; ++copy)
            for (const char* name : {"index0.ts", "index1.ts"})
                media += "#EXTINF:1.000000,\nfile://" + clip + "/" + name + "\n";
        kelix_test::WriteFile(folder_.Join("joined.m3u8"), media + "#EXT-X-ENDLIST\n");
        kelix_test::WriteFile(
            folder_.Join("master.m3u8"),
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a\",DEFAULT=YES,"
            "URI=\"joined.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,FRAME-RATE=25.000,AUDIO=\"aud\"\n"
            "joined.m3u8\n");
    }
    void TearDown() override {
        download_.Reset();
        downloader_.Stop();
    }
    // Plays the rendition to its end; the samples, and the manager's duration.
    std::vector<Event> Play(bool video, double* duration) {
        if (!download_) {
            EXPECT_EQ(downloader_.GetDownloadManager(
                          *HLS::MakeURI("file://" + folder_.Join("master.m3u8")), download_),
                      HLS::kDownloadSuccess);
            if (!download_) return {};
        }
        HLS::SessionManager_Impl* found = nullptr;
        EXPECT_EQ(download_->GetSessionManager(video ? 2 : 1, video ? "Vn0" : "An00", found),
                  HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> session(found);
        if (!session || session->Open() != HLS::kDownloadSuccess) return {};
        auto* manager = new HLS::TS_StreamManager_Impl(session.Detach(),
                                                       HLS::kStreamPrepare | HLS::kStreamNoPacing);
        manager->AddRef();
        Collector owner(1u << 16);
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        EXPECT_EQ(result, HLS::kStreamSuccess);
        if (result == HLS::kStreamSuccess) EXPECT_TRUE(owner.WaitForEnd());
        *duration = manager->GetDuration();
        manager->Stop();
        manager->Release();
        return owner.Samples();
    }

    kelix_test::TempFolder folder_{"ts_joined"};
    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
    HLS::CountedRef<HLS::DownloadManager_Impl> download_;
};

TEST_F(JoinedClips, TheSecondClipFollowsTheFirstWithoutGoingBack) {
    for (const bool video : {true, false}) {
        SCOPED_TRACE(video ? "video" : "audio");
        double duration = 0;
        const std::vector<Event> samples = Play(video, &duration);
        ASSERT_FALSE(samples.empty());
        ASSERT_EQ(samples.size() % 2, 0u);
        const std::size_t half = samples.size() / 2;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            ASSERT_GT(samples[k].duration, 0) << k;
            if (k > 0)
                ASSERT_EQ(samples[k].start, samples[k - 1].start + samples[k - 1].duration) << k;
            // The same units again, in their order, after the first clip's.
            if (k >= half) ASSERT_EQ(samples[k].bytes, samples[k - half].bytes) << k;
        }
        if (video) {
            EXPECT_EQ(samples.size(), 100u);
            EXPECT_EQ(samples.back().start, 99 * 400000);
            EXPECT_DOUBLE_EQ(duration, 4.0);
        } else {
            // Both clips' sound, about 4 s of it.
            const std::int64_t end = samples.back().start + samples.back().duration;
            EXPECT_NEAR(double(end) / 1e7, 4.0, 0.1);
        }
    }
}

}  // namespace
