// A whole decode pipeline behind the media-server source: the stand-in
// plays an ffmpeg-made MXF clip, the extruder builds the caches, the H.264
// decoder and the normaliser, and every frame read through the host's video
// adapter matches ffmpeg's own decode of the same file, also when the reads
// begin with seeks.
#include <gtest/gtest.h>

#include <cmath>

#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/file_test_source.h"
#include "importer/base/tests/host_frame_support.h"
#include "importer/mediaserver/server_stream_source.h"
#include "importer/mediaserver/tests/server_media.h"

namespace {

using namespace DPIPEL;

using hostframe::HostFrame;
using hostframe::kSuite;
using hostframe::Psnr;

TEST(ServerDecodePipeline, FramesMatchFfmpegAlsoAfterSeeks) {
    SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
    RegisterServerStreamSource();
    // The client identifier is static and would otherwise carry over from a test that used another
    // server.
    ServerStreamSource::ForgetClientId();
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
    // The reference decode: passthrough neither repeats nor drops pictures, and bgra takes 4 bytes
    // a pixel, so frame i starts at i * 307200. Ten seconds at 25 frames a second give 250 frames.
    const std::string expected = kelix_test::CommandOutput(
        "ffmpeg -v error -i " + kelix_test::Quote(servertest::MakeClip("clip").path) +
        " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t frameBytes = 320 * 240 * 4;
    ASSERT_EQ(expected.size(), 250 * frameBytes);

    kelix_test::TempFolder folder{"server_decode"};
    PipelineConfiguration config;
    // Copies char by char, which is right only for ASCII paths; the URL below is widened the same
    // way.
    const std::u16string cache(folder.Path().begin(), folder.Path().end());
    config.SetCacheDiskFolder(cache.c_str());
    config.SetCacheStatInterval(0);
    decodetest::PipelineOwner owner;
    QueueHandle end = nullptr;
    StreamSource* source = nullptr;
    const std::string url = server.Url("media/clip.mxf");
    const std::u16string wide(url.begin(), url.end());
    uint32_t result = 0;
    PRIM::Extruder::Open(result, TK::StringW::Create(wide.c_str()), end, source, &owner, &config,
                         KIND_VIDEO, 0, 5, 0);
    ASSERT_EQ(result, Result::kSuccess);
    ASSERT_NE(owner.output, nullptr);
    EXPECT_EQ(owner.properties->editRateNumerator, 25);
    EXPECT_EQ(owner.properties->editRateDenominator, 1);
    int64_t frames = 0;
    EXPECT_TRUE(source->GetFrameCount(frames));
    EXPECT_EQ(frames, 250);
    int64_t ms = 0;
    EXPECT_TRUE(source->GetDuration(ms));
    EXPECT_EQ(ms, 10000);

    PRIM::VideoAdapter adapter;
    uint32_t r = 0;
    adapter.Configure(r, &config, owner.output, 0, 0, 400000, owner.properties, nullptr, nullptr,
                      &kSuite);
    // Frames 3 and 120 lie inside groups of 25 (120 is 20 past the group start at 100), so those
    // reads need earlier pictures decoded first. The run from 0 to 249 then begins with a jump
    // back from 120.
    std::vector<int> order = {200, 3, 120};
    for (int i = 0; i < 250; ++i) order.push_back(i);
    for (int i : order) {
        // A fresh zeroed frame for each read: a fetch that reports success but writes nothing
        // can't pass with the previous picture's pixels.
        HostFrame frame{320, 240, std::string(frameBytes, '\0')};
        adapter.FetchFrame(r, i, &frame, 10000);
        ASSERT_EQ(r, 0u) << "frame " << i;
        // Compared by signal-to-noise ratio and not byte for byte, which leaves room for small
        // rounding differences in the colour conversion.
        ASSERT_GE(Psnr(frame.pixels, expected.substr(size_t(i) * frameBytes, frameBytes)), 45.0)
            << "frame " << i;
    }
    source->Stop(r);
    ServerStreamSource::ForgetClientId();
}

}  // namespace
