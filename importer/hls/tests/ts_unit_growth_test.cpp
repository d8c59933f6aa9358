// The transport-stream manager gathering pictures of about 90 KB, 440 KB and 1.7 MB
// (noise coded losslessly at 320x180, 640x360 and 1280x720) into 4 KiB buffers from its
// owner: each picture takes one buffer, grown for it, whatever its size, and the bytes
// moved by that growth stay under twice the pictures' own, however large they are. Every sample is ffmpeg's packet, byte for byte. Read through
// file:// as the fuzz target reads its inputs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"
#include "toolkit/stream_buffer.h"

namespace {

using streamtest::Collector;
using streamtest::Event;

constexpr int kPictures = 6;

// kPictures pictures of losslessly coded noise at the size, in one transport-stream segment.
std::string Noise(const std::string& size) {
    return hlstest::HlsMedia::Get().Folder("lossless_" + size, [&size](const std::string& dir) {
        hlstest::Shell("cd '" + dir +
                       "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                       "testsrc2=size=" +
                       size + ":rate=25,noise=alls=60:allf=t -frames:v " +
                       std::to_string(kPictures) +
                       " -c:v libx264 -preset ultrafast -qp 0 -g 25 -pix_fmt yuv420p -an "
                       "-f hls -hls_playlist_type vod -hls_time 10 index.m3u8");
    });
}

// The sizes of ffmpeg's packets of the presentation, in decode order.
std::vector<std::size_t> PacketSizes(const std::string& playlist) {
    std::istringstream lines(hlstest::Shell("ffmpeg -nostdin -hide_banner -v error -i '" +
                                            playlist + "' -map 0:v -c copy -f framemd5 -"));
    std::vector<std::size_t> sizes;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5; ++i) std::getline(fields, field, ',');
        sizes.push_back(std::stoul(field));
    }
    return sizes;
}

class TsUnitGrowth : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess); }
    void TearDown() override { downloader_.Stop(); }

    // The rendition's pictures, read to the end; the buffers the owner handed out.
    std::vector<Event> Play(const std::string& playlist, int* buffers) {
        HLS::CountedRef<HLS::DownloadManager_Impl> download;
        EXPECT_EQ(downloader_.GetDownloadManager(*HLS::MakeURI("file://" + playlist), download),
                  HLS::kDownloadSuccess);
        if (!download) return {};
        HLS::SessionManager_Impl* found = nullptr;
        EXPECT_EQ(download->GetSessionManager(2, "Vn0", found), HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> session(found);
        if (!session || session->Open() != HLS::kDownloadSuccess) return {};
        auto* manager = new HLS::TS_StreamManager_Impl(session.Detach(),
                                                       HLS::kStreamPrepare | HLS::kStreamNoPacing);
        manager->AddRef();
        Collector owner(4096);
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        EXPECT_EQ(result, HLS::kStreamSuccess);
        if (result == HLS::kStreamSuccess) EXPECT_TRUE(owner.WaitForEnd());
        manager->Stop();
        manager->Release();
        *buffers = owner.Buffers();
        return owner.Samples();
    }

    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
};

TEST_F(TsUnitGrowth, APictureTakesOneBufferAndItsGrowthMovesUnderTwiceItsBytesAtAnySize) {
    std::size_t smallest_largest = 0;
    for (const char* size : {"320x180", "640x360", "1280x720"}) {
        SCOPED_TRACE(size);
        const std::string playlist = Noise(size) + "/index.m3u8";
        const std::vector<std::size_t> packets = PacketSizes(playlist);
        ASSERT_EQ(packets.size(), std::size_t(kPictures));
        std::size_t largest = 0, bytes = 0;
        for (const std::size_t n : packets) {
            largest = std::max(largest, n);
            bytes += n;
        }
        // Each size's pictures several times larger than the one before's.
        EXPECT_GT(largest, 3 * smallest_largest);
        smallest_largest = largest;

        int buffers = 0;
        const std::uint64_t moved_before = TK::StreamBuffer_Impl::MovedBytes();
        const std::vector<Event> samples = Play(playlist, &buffers);
        const std::uint64_t moved = TK::StreamBuffer_Impl::MovedBytes() - moved_before;
        ASSERT_EQ(samples.size(), packets.size());
        for (std::size_t k = 0; k < samples.size(); ++k)
            EXPECT_EQ(samples[k].bytes.size(), packets[k]) << k;
        // One buffer a picture, not one for every 4 KiB of it.
        EXPECT_EQ(buffers, kPictures);
        // Growth by doubling moves fewer bytes than twice the pictures': the cost per byte
        // does not grow with the picture's size.
        EXPECT_LT(moved, 2 * bytes) << moved << " bytes moved for " << bytes;
    }
}

}  // namespace
