// The transport-stream manager over a playlist whose timestamps start again without
// EXT-X-DISCONTINUITY (one clip's segments listed twice, as two clips joined): every
// unit follows the one before it, none with a negative or zero length, the second
// clip's pictures after the first's, and the duration is the playlist's. A copy joined at a
// segment's start less than a frame from the last picture before it, earlier or later,
// shows on each frame the picture its timestamp places nearest. Read through file:// as the fuzz target reads its
// inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// 1 s of 160x90p25 pictures alone (first.ts), and copies of it whose timestamps start
// `offset` seconds after its own (second_OFFSET.ts), for each offset of `offsets`.
std::string Copies(const std::vector<std::string>& offsets) {
    std::string name = "joined_copies";
    for (const std::string& offset : offsets) name += "_" + offset;
    return hlstest::HlsMedia::Get().Folder(name, [&offsets](const std::string& dir) {
        std::string command = "cd '" + dir +
                              "' && ffmpeg -nostdin -hide_banner -v error -y "
                              "-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 "
                              "-c:v libx264 -preset ultrafast -g 25 first.ts";
        for (const std::string& offset : offsets)
            command += " && ffmpeg -nostdin -hide_banner -v error -y -i first.ts -c copy "
                       "-output_ts_offset " + offset + " second_" + offset + ".ts";
        hlstest::Shell(command);
    });
}

struct CopyJoin {
    const char* name;
    const char* offset;  // seconds from the first copy's first picture to the second's
};

// The pictures of `files` (of `folder`) listed as one clip without EXT-X-DISCONTINUITY, as
// the manager sends them read in order; a segment error is a failure.
std::vector<Event> PlayJoined(const std::string& folder, const std::vector<std::string>& files) {
    kelix_test::TempFolder work{"ts_copies"};
    std::string media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    for (const std::string& file : files)
        media += "#EXTINF:1.000000,\nfile://" + folder + "/" + file + "\n";
    kelix_test::WriteFile(work.Join("joined.m3u8"), media + "#EXT-X-ENDLIST\n");
    kelix_test::WriteFile(work.Join("master.m3u8"),
                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,FRAME-RATE=25.000\n"
                          "joined.m3u8\n");
    PropertyBag bag;
    HLS::CURLDownloader downloader;
    EXPECT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    std::vector<Event> events;
    {
        HLS::CountedRef<HLS::DownloadManager_Impl> download;
        EXPECT_EQ(downloader.GetDownloadManager(
                      *HLS::MakeURI("file://" + work.Join("master.m3u8")), download),
                  HLS::kDownloadSuccess);
        HLS::SessionManager_Impl* found = nullptr;
        if (download) {
            EXPECT_EQ(download->GetSessionManager(2, "Vn0", found), HLS::kDownloadSuccess);
        }
        HLS::CountedRef<HLS::SessionManager_Impl> session(found);
        if (session && session->Open() == HLS::kDownloadSuccess) {
            auto* manager = new HLS::TS_StreamManager_Impl(
                session.Detach(), HLS::kStreamPrepare | HLS::kStreamNoPacing);
            manager->AddRef();
            Collector owner(1u << 16);
            std::uint32_t result = 0;
            manager->Start(result, &owner, true);
            EXPECT_EQ(result, HLS::kStreamSuccess);
            if (result == HLS::kStreamSuccess) {
                EXPECT_TRUE(owner.WaitForEnd());
            }
            manager->Stop();
            manager->Release();
            events = owner.Events();
        } else {
            ADD_FAILURE() << "the joined clip did not open";
        }
    }
    downloader.Stop();
    std::vector<Event> samples;
    for (const Event& e : events) {
        if (e.type == HLS::MSG_STREAM_SEGMENT_ERROR)
            ADD_FAILURE() << "segment error 0x" << std::hex << e.result;
        if (e.type == HLS::MSG_STREAM_SAMPLE && !e.end) samples.push_back(e);
    }
    return samples;
}

class JoinedCopies : public ::testing::TestWithParam<CopyJoin> {};

// The second copy's first picture a quarter frame before the first copy's last one (a
// stamp's rounding, not a clock that starts again), or 0.7 of a frame after it: each frame
// shows the picture its timestamp places nearest, one after another with no frame between
// told missing; a picture no frame is nearest to goes into the next one's sample.
TEST_P(JoinedCopies, EachFrameShowsThePictureItsTimestampPlacesNearest) {
    const std::string offset = GetParam().offset;
    const std::vector<Event> samples =
        PlayJoined(Copies({"0.95", "0.988"}), {"first.ts", "second_" + offset + ".ts"});
    // The second copy's picture j lies at frame `second + j`; frame 25 on shows the one
    // nearest, the pictures before it none.
    const double second = std::stod(offset) * 25.0;
    const auto first_shown = std::size_t(std::llround(25.0 - second));
    ASSERT_EQ(samples.size(), 50u - first_shown);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(samples[k].start, std::int64_t(k) * 400000) << k;
        EXPECT_EQ(samples[k].duration, 400000) << k;
        if (k < 25) continue;
        const std::vector<std::uint8_t>& own = samples[k - 25 + first_shown].bytes;
        const std::vector<std::uint8_t>& got = samples[k].bytes;
        // Frame 25's sample begins with the bytes of the pictures shown on no frame.
        ASSERT_GE(got.size(), own.size()) << k;
        EXPECT_TRUE(std::equal(own.begin(), own.end(), got.end() - std::ptrdiff_t(own.size())))
            << k;
        if (k > 25) {
            EXPECT_EQ(got.size(), own.size()) << k;
        }
    }
}

// Copies each joined a quarter frame before the last picture of the one before, so that
// the steps add up: the third copy's pictures lie half-way between frames, the fourth's a
// quarter frame after them and a quarter frame before the third's last. Read in order, every
// frame shows a picture stamped within half a frame of it, never one earlier than the frame
// before showed, with no frame between told missing and the clip's frames all there.
TEST(JoinedCopiesInARow, EveryFrameShowsAPictureStampedWithinHalfAFrameOfIt) {
    const std::vector<std::string> offsets = {"0.95", "1.9", "2.85", "3.8"};
    std::vector<std::string> files = {"first.ts"};
    for (const std::string& offset : offsets) files.push_back("second_" + offset + ".ts");
    const std::vector<Event> samples = PlayJoined(Copies(offsets), files);
    // Copy c's picture j lies at frame 23.75 c + j (the first copy's are frames 0 to 24).
    const double step = 23.75;
    const std::size_t frames = std::size_t(std::llround(step * double(offsets.size()))) + 25;
    ASSERT_EQ(samples.size(), frames);
    double latest = -1.0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(samples[k].start, std::int64_t(k) * 400000);
        EXPECT_EQ(samples[k].duration, 400000);
        // The copy and picture it shows: the one whose bytes end its sample (pictures shown
        // on no frame go before them), stamped within half a frame, the latest such.
        const std::vector<std::uint8_t>& got = samples[k].bytes;
        double shown = -1.0;
        for (std::size_t copy = 0; copy <= offsets.size(); ++copy) {
            for (std::size_t j = 0; j < 25; ++j) {
                const double at = step * double(copy) + double(j);
                if (std::fabs(at - double(k)) > 0.5 + 1e-9) continue;
                const std::vector<std::uint8_t>& own = samples[j].bytes;
                if (got.size() >= own.size() &&
                    std::equal(own.begin(), own.end(), got.end() - std::ptrdiff_t(own.size())) &&
                    at >= latest)
                    shown = std::max(shown, at);
            }
        }
        EXPECT_GE(shown, 0.0) << "no picture stamped within half a frame, at or after "
                              << latest;
        if (shown >= 0.0) latest = shown;
    }
}

// A one-segment clip listed three times: each copy's timestamps start again where the one
// before began, and each copy follows the one before (the second's new clock does not make
// the third a hair early).
TEST(JoinedClipsInARow, EachCopyOfAOneSegmentClipFollowsTheOneBefore) {
    const std::vector<Event> samples =
        PlayJoined(Clip(), {"index0.ts", "index0.ts", "index0.ts"});
    ASSERT_EQ(samples.size(), 75u);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(samples[k].start, std::int64_t(k) * 400000) << k;
        EXPECT_EQ(samples[k].duration, 400000) << k;
        EXPECT_EQ(samples[k].bytes, samples[k % 25].bytes) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinedCopies,
                         ::testing::Values(CopyJoin{"a_quarter_frame_before_the_last", "0.95"},
                                           CopyJoin{"seven_tenths_of_a_frame_after", "0.988"}),
                         [](const ::testing::TestParamInfo<CopyJoin>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
